// The debug console (`/debug`, `--debug`): either program run by hand in a full-screen terminal
// instead of as a service. Start runs the same start-up thread and workers as the service but
// reports into the console journal ("<prefix>_dd.mm.yyyy.log"), Stop ends them, and the journal's
// lines scroll on screen. Plain ANSI sequences on the controlling terminal, keys read raw.
// Runs on the main thread; the workers write through the console log from their own threads.
#pragma once

#include <string>

#include "service/service_host.hpp"

namespace zun::service {

// The console journal's file prefix: "ZUN_OC_OUT_DEBUG" or "OC_IN_DEBUG".
std::string console_journal_prefix(const ServiceIdentity& identity);

// Runs the console until q (or SIGTERM, SIGINT, SIGHUP, or the terminal going away); a run in
// progress is stopped first. Returns the exit code: 0, or 2 when standard input is not a
// terminal (said on standard error).
int run_debug_console(const ServiceIdentity& identity, const HostOptions& options, WorkerFactory factory);

}  // namespace zun::service
