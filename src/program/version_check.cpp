// The version check over HTTP with libcurl's easy interface. Only a reply with status 200
// counts as an answer; the reply is held in a fixed buffer and a longer one fails the
// transfer; what the server sends is stripped of control characters before it is shown.
// Libcurl (with its many TLS and network libraries) is loaded when a check is first made, not
// at every start of the program, where loading and initialising them cost more than a short
// analysis.
#include "program/version_check.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <curl/curl.h>
#include <dlfcn.h>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "program/builtin_commands.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "program/program.h"

namespace {

constexpr int CheckVersionOptionSet = 115;
constexpr char kVersionPath[] = "/vokr-distribution/current_dev_version";
constexpr char kServerVariable[] = "VOKR_UPDATE_SERVER";
constexpr size_t kReplySize = 256;

// The libcurl functions the check calls, from the library loaded on first use.
struct CurlFunctions {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_global_cleanup) globalCleanup = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
};

// The functions, or null when the library or one of them cannot be loaded (tried once).
const CurlFunctions *curlFunctions() {
  static const CurlFunctions *loaded = [] () -> const CurlFunctions * {
    void *library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) library = dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static CurlFunctions f;
    auto bind = [library](auto &function, const char *name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      return function != nullptr;
    };
    if (bind(f.globalInit, "curl_global_init") && bind(f.globalCleanup, "curl_global_cleanup") &&
        bind(f.easyInit, "curl_easy_init") && bind(f.easyCleanup, "curl_easy_cleanup") &&
        bind(f.easySetopt, "curl_easy_setopt") && bind(f.easyPerform, "curl_easy_perform") &&
        bind(f.easyGetinfo, "curl_easy_getinfo"))
      return &f;
    return nullptr;
  }();
  return loaded;
}

struct ReplyBuffer {
  CURL *handle = nullptr;
  char text[kReplySize] = {};
  size_t length = 0;
};

// Takes what fits of each chunk; a reply longer than the buffer aborts the transfer. The
// body of any other answer than 200 (an error page) is not the reply and is dropped.
size_t receiveReply(char *data, size_t size, size_t count, void *place) {
  auto *reply = static_cast<ReplyBuffer *>(place);
  size_t received = size * count;
  long httpStatus = 0;
  curlFunctions()->easyGetinfo(reply->handle, CURLINFO_RESPONSE_CODE, &httpStatus);
  if (httpStatus != 200) return received;
  size_t room = kReplySize - 1 - reply->length;
  size_t taken = received < room ? received : room;
  std::memcpy(reply->text + reply->length, data, taken);
  reply->length += taken;
  reply->text[reply->length] = '\0';
  return taken == received ? received : 0;
}

// An interrupt ends a check that has no time limit.
int abortOnInterrupt(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return isInterruptPending() ? 1 : 0;
}

std::string versionUrl(const std::string &address) {
  std::string url = address.find("://") == std::string::npos ? "http://" + address : address;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + kVersionPath;
}

void printFailureNote(CURLcode code, long httpStatus) {
  printHooks.print("\nNote: \bAttempt to get current version info from server was not successful");
  if (code == CURLE_OK)
    printHooks.print(" (the server answered with HTTP status %ld)\n", httpStatus);
  else if (code == CURLE_COULDNT_CONNECT)
    printHooks.print(" (no network connection available, or connection failed)\n");
  else if (code == CURLE_OPERATION_TIMEDOUT)
    printHooks.print(" (timeout limit exceeded); to wait longer, repeat the checkVersion command with a larger 'timelimit' value\n");
  else
    printHooks.print(" (network connection failed with error code = %d)\n", static_cast<int>(code));
}

void printStatus(const VersionReply &reply, bool quiet, const std::string &address) {
  const bool newer = reply.build > getBuildNumber();
  if (!newer && quiet) return;
  if (newer && quiet) {
    char middle[128];
    std::snprintf(middle, sizeof middle, "A more recent version of %s is available!", getProductName());
    int width = static_cast<int>(std::strlen(middle)) + 6;
    printHooks.print("\n");
    printRepeatedChar('+', width);
    printHooks.print("\n%c  %s  %c", '+', middle, '+');
    printHooks.print("\n");
    printRepeatedChar('+', width);
    printHooks.print("\n");
  }
  printHooks.print("\n%s version status:\n", getProductName());
  printHooks.print("   Version currently running: %s\n", getVersionText());
  printHooks.print("   Most recent available version: %s\n", reply.versionText.c_str());
  if (newer) {
    printHooks.print("       Please consider updating to obtain the latest bug fixes\n");
    printHooks.print("       and features from %s\n", address.c_str());
  } else {
    printHooks.print("       You're up to date!\n");
  }
}

// Libcurl's global state, set up and cleaned up around one check.
struct CurlSession {
  const CurlFunctions *curl = curlFunctions();
  CURL *handle = nullptr;
  bool global = false;
  CurlSession() {
    global = curl && curl->globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (global) handle = curl->easyInit();
  }
  ~CurlSession() {
    if (handle) curl->easyCleanup(handle);
    if (global) curl->globalCleanup();
  }
  CurlSession(const CurlSession &) = delete;
  CurlSession &operator=(const CurlSession &) = delete;
};

} // namespace

bool parseVersionReply(const char *text, VersionReply *reply) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t tab = line.find('\t');
  if (tab == std::string::npos || tab == 0) return false;
  for (size_t i = 0; i < tab; i++)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  errno = 0;
  long build = std::strtol(line.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  reply->build = build;
  reply->versionText.clear();
  for (size_t i = tab + 1; i < line.size(); i++) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c != 0x7f) reply->versionText.push_back(static_cast<char>(c));
  }
  return true;
}

std::string getUpdateServerAddress() {
  if (interpOptions.updateServer[0]) return interpOptions.updateServer;
  const char *fromEnvironment = std::getenv(kServerVariable);
  return fromEnvironment ? fromEnvironment : "";
}

int checkVersion(bool quiet, int timeLimit) {
  const std::string address = getUpdateServerAddress();
  if (address.empty()) {
    if (!quiet)
      printHooks.print("\nNote: \bNo update server is set, so there is nothing to ask: give its address "
                       "with the 'server' option of checkVersion or in the %s environment variable.\n",
                       kServerVariable);
    return 1;
  }
  CurlSession session;
  if (!session.curl) {
    printHooks.print("\nNote: \bAttempt to get current version info from server was not successful (the "
                     "network library libcurl could not be loaded)\n");
    return 1;
  }
  if (!session.handle) return 1;
  CURL *curl = session.handle;
  const auto setopt = session.curl->easySetopt;
  ReplyBuffer reply;
  reply.handle = curl;
  const std::string url = versionUrl(address);
  setopt(curl, CURLOPT_URL, url.c_str());
  setopt(curl, CURLOPT_NOSIGNAL, 1L);
  setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(curl, CURLOPT_WRITEFUNCTION, receiveReply);
  setopt(curl, CURLOPT_WRITEDATA, &reply);
  setopt(curl, CURLOPT_NOPROGRESS, 0L);
  setopt(curl, CURLOPT_XFERINFOFUNCTION, abortOnInterrupt);
  if (timeLimit > 0) setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeLimit));

  CURLcode code = session.curl->easyPerform(curl);
  long httpStatus = 0;
  if (code == CURLE_OK) session.curl->easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
  if (code != CURLE_OK || httpStatus != 200) {
    printFailureNote(code, httpStatus);
    return 1;
  }
  VersionReply parsed;
  if (parseVersionReply(reply.text, &parsed)) printStatus(parsed, quiet, address);
  return 0;
}

int checkVersionCommand() {
  int terminator = parseCommandOptions(CheckVersionOptionSet, ";", nullptr);
  if (terminator == -1) return 0;  // the usage was shown
  if (terminator != ';') return 1;
  return checkVersion(false, interpOptions.timelimit);
}
