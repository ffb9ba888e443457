// Tree lists remembered by the commands that select trees. Not built yet: nothing is
// remembered, so there is nothing to forget.
#pragma once

void resetTreeLists();
