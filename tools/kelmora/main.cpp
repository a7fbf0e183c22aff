// kelmora: reads a three-phase, single-phase or DLMS/COSEM electricity meter from the command line.
//
//   kelmora [connection] [--json] COMMAND [command options]
//
// Exit status: 0 success, 1 the meter or the library failed (result code printed), 2 usage error.
#include <kelmora/result.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "detect_tool.h"
#include "dlms_tool.h"
#include "meter_link.h"
#include "options.h"
#include "report.h"
#include "single_phase.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int usage(const std::string& message) {
  std::fprintf(stderr, "kelmora: %s\nTry \"kelmora --help\".\n", message.c_str());
  return kExitUsage;
}

int reportFailure(const kel::tools::Options& options, const kel::tools::ReportError& error) {
  std::fputs(kel::tools::renderErrorText(error).c_str(), stderr);
  if (options.json) std::fputs(kel::tools::renderErrorJson(error).c_str(), stdout);
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kel::tools;
  std::vector<std::string> args(argv + 1, argv + argc);
  // DLMS meters have a command line of their own (dlms_tool.cpp).
  if (dlms::chosen(args)) return dlms::run(args);
  // Finding a DLMS meter's address needs no meter session: detect_tool.cpp.
  if (detect::chosen(args)) return detect::run(args);
  Options options;
  ParseResult parsed = parseCommandLine(args, options);
  if (parsed.status == ParseStatus::Help) {
    std::fputs(parsed.message.c_str(), stdout);
    return kExitOk;
  }
  if (parsed.status == ParseStatus::UsageError) return usage(parsed.message);

  // Everything the command needs is checked before any line is opened.
  CommandInput input;
  std::string message;
  if (options.protocol == Protocol::SinglePhase) {
    message = singlePhaseUsageProblem(options);
    if (!message.empty()) return usage(message);
  }
  switch (prepareCommand(options, input, message)) {
    case PrepareStatus::Ready: break;
    case PrepareStatus::Usage: return usage(message);
    case PrepareStatus::Refused: return reportFailure(options, ReportError{options.command, message, KEL_E_INVALID_ARG});
  }

  Report report;
  if (options.protocol == Protocol::SinglePhase) {
    // Single-phase meters have no password; everything else is their own (single_phase.cpp).
    SinglePhaseLink link;
    std::string step;
    const uint32_t rc = link.open(options, step);
    if (KEL_FAILED(rc)) return reportFailure(options, ReportError{options.command, step, rc});
    const CommandOutcome outcome = runSinglePhaseCommand(link, options, input, report);
    if (KEL_FAILED(outcome.code)) return reportFailure(options, ReportError{options.command, outcome.step, outcome.code});
    const std::string out = options.json ? renderJson(report) : options.csv ? renderCsv(report) : renderTable(report);
    std::fputs(out.c_str(), stdout);
    return kExitOk;
  }

  std::string password;
  if (!loadPassword(options, password, message)) return usage(message);

  MeterLink link;
  std::string step;
  uint32_t rc = link.open(options, password, step);
  if (KEL_FAILED(rc)) return reportFailure(options, ReportError{options.command, step, rc});

  CommandOutcome outcome = runCommand(link.slot(), link.client(), options, input, report);
  if (KEL_FAILED(outcome.code)) return reportFailure(options, ReportError{options.command, outcome.step, outcome.code});

  const std::string out = options.json ? renderJson(report) : options.csv ? renderCsv(report) : renderTable(report);
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}
