// The real receiver captures beside the project, replayed by both decoders
// and judged by the captures' own truth (tests/support/recording_truth).
#pragma once

#include <string>

// A Markdown table: per capture and decoder the samples, those the truth
// judges and the wrongly labelled ones; a line saying why where the folder
// is absent.
std::string RecordingsTable(const std::string &folder, const std::string &newDecoder,
                            const std::string &todaysDecoder);
