// Commands that use the three-phase client itself: the display lists and periods, and the firmware
// update with its progress shown on standard error.
#include <kelmora/kelmora.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "commands.h"
#include "value_names.h"

namespace kel::tools {

namespace {

CommandOutcome fail(uint32_t code, const std::string& step) { return CommandOutcome{code, step}; }

// Builds one report table from a display list. Each item code is turned into its shared value type
// and tariff by Kel_Zephran3Phase_Utils_GetLcdValueParams.
void addList(const char* key, const char* title, const Kel_Zephran3Phase_LcdValueTypes& list, Report& report) {
  ReportTable table;
  table.key = key;
  table.title = title;
  table.addColumn("item", "Item", true);
  table.addColumn("type", "Type", true);
  table.addColumn("tariff", "Tariff");
  table.addColumn("name", "Shows");
  // Both bounds are checked, so a ValueTypesCount above KEL_ZEPHRAN3PHASE_LCD_LIST_MAX reads no
  // further than the list's maximum.
  for (uint8_t i = 0; i < list.ValueTypesCount && i < KEL_ZEPHRAN3PHASE_LCD_LIST_MAX; ++i) {
    Kel_EnergyShared_LcdValue shared{};
    Kel_Zephran3Phase_Utils_GetLcdValueParams(list.ValueTypes[i], &shared);
    std::vector<ReportCell> cells{integerCell(list.ValueTypes[i])};
    if (shared.ValueType == 0) {
      // A meter item without a shared value (a service screen).
      cells.push_back(ReportCell{"-", "null"});
      cells.push_back(ReportCell{"", "null"});
      cells.push_back(textCell("meter item " + std::to_string(list.ValueTypes[i])));
    } else {
      ValueDescription d = describeValueType(shared.ValueType);
      cells.push_back(integerCell(shared.ValueType));
      // Tarificated values show "total" for rate 0 and "T2" for rate 2, with the rate as the
      // cell's second value; values without tariffs get an empty cell with "null".
      cells.push_back(d.tarificated ? ReportCell{shared.TariffRate == 0 ? "total" : "T" + std::to_string(shared.TariffRate),
                                                 std::to_string(shared.TariffRate)}
                                    : ReportCell{"", "null"});
      cells.push_back(textCell(d.name));
    }
    table.addRow(std::move(cells));
  }
  report.tables.push_back(std::move(table));
}

// Progress of a firmware update on standard error: a bar redrawn in place on a terminal, otherwise
// one line each time the whole percentage changes (logs and pipes get no carriage returns).
struct Progress {
  bool terminal = false;
  // -1 makes the first call print on a non-terminal, since no real percentage equals it.
  int lastPercent = -1;
  // Read by firmwareCommand after the update to decide whether the bar still needs a closing
  // newline.
  uint32_t lastDone = 0;
};

void showProgress(void* user, uint32_t done, uint32_t total) {
  auto* p = static_cast<Progress*>(user);
  // Nothing is shown for a total of 0, which would otherwise divide by zero.
  if (total == 0) return;
  // The product is taken in 64 bits so that done * 100 cannot overflow. For example, 150 of 600
  // lines is 25%, and filled = 25 * 40 / 100 = 10 marks followed by 30 spaces.
  const int percent = static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
  if (p->terminal) {
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% (%u/%u lines)", filled, "########################################",
                 kWidth - filled, "", percent, done, total);
    // The bar is ended only when the last line is counted; firmwareCommand ends it in the other
    // cases.
    if (done == total) std::fputc('\n', stderr);
  } else if (percent != p->lastPercent) {
    // A restart from the last segment start makes the count go back; say so once.
    if (done < p->lastDone) std::fprintf(stderr, "firmware-update: the meter stopped answering, starting again\n");
    std::fprintf(stderr, "firmware-update: %d%% (%u/%u lines)\n", percent, done, total);
  }
  // Updated in both modes, so the restart check compares against the previous call even if that
  // call printed nothing.
  p->lastPercent = percent;
  p->lastDone = done;
  std::fflush(stderr);
}

}  // namespace

CommandOutcome displayCommand(Kel_Zephran3Phase_Client_Context* client, Report& report) {
  report.title = "Display";
  // The lists are allocated on the heap rather than in the function's frame.
  auto lists = std::make_unique<Kel_Zephran3Phase_LcdValueParams>();
  uint32_t rc = Kel_Zephran3Phase_Client_ReadLcdValueParams(client, lists.get());
  if (KEL_FAILED(rc)) return fail(rc, "reading the display lists");
  Kel_Zephran3Phase_LcdPeriodParams periods{};
  // Both reads finish before any field is added, so a failure leaves only the title.
  rc = Kel_Zephran3Phase_Client_ReadLcdPeriodParams(client, &periods);
  if (KEL_FAILED(rc)) return fail(rc, "reading the display periods");

  report.addInteger("displayPeriod", "Display period", periods.Periods[0], "s");
  report.addInteger("period2", "Period 2", periods.Periods[1], "s");
  report.addInteger("period3", "Period 3", periods.Periods[2], "s");
  report.addInteger("firstPeriod", "First period", periods.FirstPeriod, "s");
  report.addBoolean("flagA", "Flag A", periods.FlagA != 0);
  report.addBoolean("flagB", "Flag B", periods.FlagB != 0);
  addList("mainA", "Main list A", lists->MainA, report);
  addList("mainB", "Main list B", lists->MainB, report);
  addList("auxiliary", "Auxiliary list", lists->Auxiliary, report);
  return {};
}

CommandOutcome firmwareCommand(Kel_Zephran3Phase_Client_Context* client, const CommandInput& input, Report& report) {
  report.title = "Firmware update";
  Progress progress;
  progress.terminal = isatty(STDERR_FILENO) == 1;
  uint32_t rc = Kel_Zephran3Phase_UpdateSoftWithProgress(client, input.fileText.data(),
                                                          static_cast<uint32_t>(input.fileText.size()), showProgress,
                                                          &progress);
  // The bar gets its newline from showProgress only when done reaches total. If the last reported
  // count is not the image's line count, the line is ended here so the error or report starts on a
  // fresh line.
  if (progress.terminal && progress.lastDone != input.imageLines) std::fputc('\n', stderr);
  if (KEL_FAILED(rc)) return fail(rc, "loading the image");
  report.addInteger("lines", "Data lines", input.imageLines);
  char block[16];
  // At least three hex digits: a block of 0x1A prints as "0x01A".
  std::snprintf(block, sizeof block, "0x%03X", input.verificationBlock);
  report.addText("verificationBlock", "Verification block", block);
  report.addText("result", "Result", "loaded and verified");
  return {};
}

}  // namespace kel::tools
