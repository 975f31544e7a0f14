/*
 * Builds the table one capture at a time: the capture's own truth is read once, then the file is
 * replayed through both decoders and each sample is held against that same truth. Nothing passes
 * from one capture to the next but the text of the table.
 */
#include "capture_replays.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "recording_truth.h"
#include "replay_samples.h"

std::string RecordingsTable(const std::string &folder, const std::string &newDecoder,
                            const std::string &todaysDecoder) {
  if (!std::filesystem::is_directory(folder)) {
    return "Real captures: none (no folder " + folder + "; set LWCLK_RECORDINGS)\n";
  }
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".line") {
      files.push_back(entry.path().string());
    }
  }
  // Directory iteration has no fixed order; sorting keeps the rows in the same order from run to
  // run.
  std::sort(files.begin(), files.end());
  std::string table = "Real captures (" + folder +
                      "): samples, those the capture's own truth judges, wrongly labelled\n\n"
                      "| capture | truth | today's lwclkd | the new lwclkd |\n|---|---|---|---|\n";
  for (const std::string &file : files) {
    const RecordingTruth truth = ReadRecordingTruth(file);
    std::string row =
        "| " + std::filesystem::path(file).filename().string() + " | " +
        (truth.known ? std::to_string(truth.agreeingMinutes) + " clean minutes agree" : truth.why);
    // Today's decoder goes first to match the column heads, though the parameters come the other
    // way round.
    for (const std::string &decoder : {todaysDecoder, newDecoder}) {
      const ReplayedFile r = ReplayFile(decoder, file);
      long judged = 0, wrong = 0;
      for (const ReplaySample &s : r.samples) {
        const Verdict v = JudgeRecordedSample(truth, s.us, std::int64_t{s.minute} * 60 + s.second);
        // A wrong sample counts as judged too; an unjudged one shows only in the sample total.
        judged += v != Verdict::NotJudged ? 1 : 0;
        wrong += v == Verdict::Wrong ? 1 : 0;
      }
      row += " | " + std::to_string(r.samples.size()) + " samples, " + std::to_string(judged) +
             " judged, " + std::to_string(wrong) + " wrong" +
             (r.status != 0 ? " (exit " + std::to_string(r.status) + ")" : "");
    }
    table += row + " |\n";
  }
  return table;
}
