// Allocation failures on the members of a thread group, for the tests that show a member's
// work allocates nothing (a failure there would end the program). The binary's allocation
// functions are replaced in its environment; the address sanitizer keeps them to itself, so
// there nothing fails and such a test runs its computation alone.
#pragma once

// While on, every allocation on a member of a thread group fails, as on an exhausted system.
void failGroupMemberAllocations(bool on);
