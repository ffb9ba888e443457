// The version check: asks the update server for the number of its most recent build and
// tells the user whether a newer one exists. The server's address is the checkVersion
// `server` option, else the VOKR_UPDATE_SERVER environment variable; there is no default.
#pragma once

#include <string>

// The server's reply: the build number, a tab, and the version text to show.
struct VersionReply {
  long build = 0;
  std::string versionText;  // control characters removed
};

// Splits the reply at its first tab; false when it is not of that form.
bool parseVersionReply(const char *text, VersionReply *reply);

// The address of the server to ask; empty when none is set.
std::string getUpdateServerAddress();

// Asks the server (time limit in seconds, 0 for none). Quiet: prints only a newer version
// or a failure. 0 when the server answered, 1 otherwise.
int checkVersion(bool quiet, int timeLimit);
