// The browser's process lifetime: finding the program, starting it with
// the DevTools pipe on its file descriptors 3 and 4, and ending it and the
// helpers it started. Only processes started here, or found below one, are
// ever signalled, by PID, and a helper only while it is still the process
// that was found (its start time unchanged), so a reused PID is left alone.
//   PipedProcess p = start_piped_process(exe, browser_arguments(exe, profile, options));
//   Helpers helpers = descendants(p.pid);
//   ::kill(p.pid, SIGTERM); reap_within(p.pid, 3.0); end_helpers(helpers, 1.0);
// Functions only; threads may call them for different processes.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace vorn_tessary::browser {

// The program to run: `given` when it is executable, else Debian's
// chromium-headless-shell or chromium; empty when there is none.
std::string find_browser_executable(const std::string& given);

// The command line of a browser on `profile_dir` talking over the pipe:
// no background traffic, a proxy that goes nowhere for whatever the
// browser would fetch itself, no WebRTC UDP, a page's JavaScript heap of
// `max_js_heap_mb` MiB (16 at the least).
std::vector<std::string> browser_arguments(const std::string& executable, const std::string& profile_dir,
                                           int max_js_heap_mb);

// A started process and our ends of its pipe, both non-blocking and
// close-on-exec: we write what it reads on its fd 3 and read what it
// writes on its fd 4.
struct PipedProcess {
  pid_t pid = -1;
  int write_fd = -1;
  int read_fd = -1;
};

// Starts `args` (args[0] the program) with stdin, stdout and stderr on
// /dev/null, default handling of SIGINT, SIGTERM and SIGPIPE and no signal
// blocked. Throws BrowserError when the pipe or the process cannot be made.
PipedProcess start_piped_process(const std::vector<std::string>& args);

// Processes and their start times (clock ticks since boot).
using Helpers = std::vector<std::pair<pid_t, unsigned long long>>;

// The live processes below `root`, each with its start time.
Helpers descendants(pid_t root);

// The start time of a live process; 0 when it has ended (or is a zombie).
unsigned long long start_time(pid_t pid);

// Waits up to `grace` seconds for our child `pid` to end, then kills it;
// reaps it either way. Answers its wait status.
int reap_within(pid_t pid, double grace);

// Gives each helper up to `grace` seconds (in all) to end by itself, then
// kills every one still running as the process that was found.
void end_helpers(const Helpers& helpers, double grace);

}  // namespace vorn_tessary::browser
