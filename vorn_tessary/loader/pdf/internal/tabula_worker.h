// The tabula worker: tabula-java itself, run by our small Java program
// (loader/pdf/tabula_worker/) in resident child processes that answer the
// tables of one PDF page per request over their standard input and output.
//   std::vector<Json> pages = tabula::read_page_tables("report.pdf", 12);
//
// Workers start on first use (java found as $JAVA_HOME/bin/java, else on
// PATH; the jar beside the loaded module) and are reused by later calls
// and threads: each call has one worker to itself, at most
// kMaxWorkers at once (further calls wait for one), and sends it up to
// as many pages at once as the worker has threads (the cores this
// process may run on, at most kWorkerThreads). A worker lives in its own
// process group (a terminal's Ctrl-C reaches the host only), ends when
// its standard input closes (the host's exit, however abrupt) and is
// reaped by the host when it exits normally; a forked child of the host
// leaves its parent's workers alone and starts its own.
//
// Bounds: each page gets kPageSeconds from the moment it is sent, and the
// Java heap is capped at kWorkerHeap (a worker that runs out of it ends).
// A worker that ends, overruns a page or answers what is not its protocol
// is killed and reaped; the call fails, and the next call starts a new one.
#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::loader::pdf::tabula {

inline constexpr double kPageSeconds = 120;
inline constexpr const char* kWorkerHeap = "-Xmx2g";
inline constexpr int kMaxWorkers = 4;
inline constexpr int kWorkerThreads = 8;
// The worker's jar, installed beside the module.
inline constexpr const char* kWorkerJar = "tabula-worker.jar";

// The table records of pages 1 to `pages` of `file`, one JSON array per
// page, as tabula's JSON writer wrote them for tabula's guessing mode (the
// call tabula-py's read_pdf(pages=p, output_format="json") makes).
// Throws MissingDependencyError when there is no Java runtime or no
// worker jar; std::runtime_error naming the page and the cause when
// tabula fails on a page or a worker ends, overruns or answers malformed
// lines; the host's interrupt (check_interrupt) at once, killing the
// worker. Thread-safe.
std::vector<Json> read_page_tables(const std::string& file, int pages, const std::string& password = "");

// Test hooks. The command a worker runs instead of java with the jar
// (empty: the default; "--threads N" is added), the bound of one page (0:
// kPageSeconds) and the jar java runs (empty: the one beside the module);
// the idle workers are stopped. Thread-safe.
void set_worker_for_testing(const std::vector<std::string>& command, double page_seconds,
                            const std::string& jar = "");
// The process ids of the live workers.
std::vector<pid_t> worker_pids_for_testing();

}  // namespace vorn_tessary::loader::pdf::tabula
