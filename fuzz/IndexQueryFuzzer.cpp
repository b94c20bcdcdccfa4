// Runs the ID, reference and date queries over arbitrary index contents and
// checks what every result must hold, whatever the file holds.
//
// Input: four bytes of ID (any int, also negative or too large), one byte
// whose value modulo 9 is the length of the date text that follows, then the
// index contents.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "store/MediaIndex.h"
#include "store/MediaNames.h"

namespace {

using tovira::store::ApplyQuery;
using tovira::store::kMatchListSize;
using tovira::store::MatchState;
using tovira::store::QueryOutcome;

constexpr std::size_t kMaxLineLength = 98;
constexpr std::size_t kHeaderLength = 5;
constexpr std::size_t kMaxDateLength = 8;

// Traps in every build, unlike assert, which NDEBUG removes.
void Check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// Finds the extension anywhere in the entry, not just at its end, and only in lower case.
bool IsMovie(std::string_view name) {
  return name.find(".wmv") != std::string_view::npos ||
         name.find(".avi") != std::string_view::npos || name.find(".mp4") != std::string_view::npos;
}

// Every entry is a piece of one index line, and the counts agree.
void CheckOutcome(const QueryOutcome& outcome, std::string_view text, bool removesDuplicates) {
  // The counts must be ordered: totalCount >= matched >= number of listed entries.
  Check(outcome.matches.size() <= kMatchListSize);
  Check(outcome.matched >= 0 &&
        static_cast<std::size_t>(outcome.matched) >= outcome.matches.size());
  Check(outcome.totalCount >= outcome.matched);
  Check(outcome.matches.empty() == (outcome.matched == 0));
  if (!removesDuplicates) {
    // Where duplicates stay in, nothing may be counted without being listed, so the list size also
    // bounds matched.
    Check(static_cast<std::size_t>(outcome.matched) == outcome.matches.size());
  }
  for (std::size_t i = 0; i < outcome.matches.size(); ++i) {
    const std::string& entry = outcome.matches[i];
    Check(!entry.empty() && entry.size() <= kMaxLineLength);
    Check(entry.find('\n') == std::string::npos);
    Check(text.find(entry) != std::string_view::npos);
    // Only neighbours are compared. An entry that contains the one before it fails, which includes
    // an equal one.
    if (removesDuplicates && i > 0) {
      Check(entry.find(outcome.matches[i - 1]) == std::string::npos);
    }
  }
}

// Rebuilds the expected slots from the matches: the first four entries that are not movies, in
// order. A still, a movie and a still must fill slots 0 and 1 and leave the others empty.
void CheckFourView(const QueryOutcome& outcome) {
  Check(outcome.fourViewSlots.has_value() && outcome.singleViewName.has_value());
  const auto& slots = *outcome.fourViewSlots;
  Check(slots[4].empty());
  std::size_t next = 0;
  for (const std::string& entry : outcome.matches) {
    if (next < 4 && !IsMovie(entry)) {
      Check(slots[next++] == entry);
    }
  }
  for (; next < slots.size(); ++next) {
    Check(slots[next].empty());
  }
  // The single view takes the first match even when it is a movie, unlike the slots.
  Check(*outcome.singleViewName ==
        (outcome.matches.empty() ? std::string() : outcome.matches.front()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The ID and the length byte are read without further checks, so shorter inputs end here.
  if (size < kHeaderLength) {
    return 0;
  }
  std::int32_t id = 0;
  // Copied because data need not be aligned for an int.
  std::memcpy(&id, data, sizeof id);
  // A byte of 20 gives 20 % 9 = 2 date characters. The cap by the remaining size keeps both views
  // inside the input; with exactly five bytes both are empty.
  const std::size_t dateLength =
      std::min<std::size_t>(data[4] % (kMaxDateLength + 1), size - kHeaderLength);
  const char* rest = reinterpret_cast<const char*>(data + kHeaderLength);
  const std::string_view dateText(rest, dateLength);
  const std::string_view text(rest + dateLength, size - kHeaderLength - dateLength);

  const QueryOutcome byId = tovira::store::QueryIdInIndexText(text, id, true);
  CheckOutcome(byId, text, true);
  CheckFourView(byId);
  // For ID 1234 idText is "00001234". Entries longer than 30 characters must have all eight digits
  // from position 5 on, shorter ones the last six, "001234". An entry of fewer than five
  // characters makes substr throw, which ends the run as well.
  if (id >= 0 && id < tovira::store::kIdLimit) {
    char idText[16];
    std::snprintf(idText, sizeof idText, "%08d", id);
    for (const std::string& entry : byId.matches) {
      const std::string_view name = std::string_view(entry).substr(5);
      Check(entry.size() > 30 ? name.substr(0, 8) == idText
                              : name.substr(0, 6) == std::string_view(idText + 2, 6));
    }
  } else {
    // An ID that is negative or beyond the limit must find nothing.
    Check(byId.matches.empty());
  }

  const QueryOutcome byReference = tovira::store::QueryReferenceInIndexText(text);
  CheckOutcome(byReference, text, true);
  for (const std::string& entry : byReference.matches) {
    // Position 5 is where the name starts in the ID check too; a reference is told by a leading 9.
    Check(entry.size() > 5 && entry[5] == '9');
  }

  const QueryOutcome byDate = tovira::store::QueryDateInIndexText(text, dateText);
  CheckOutcome(byDate, text, false);
  for (const std::string& entry : byDate.matches) {
    Check(entry.size() >= 18);
  }

  // One state takes all three results in turn, so each query after the first meets what the
  // earlier ones left behind.
  MatchState state;
  ApplyQuery(state, byId);
  Check(state.stripStart == 0 && state.matchCount == byId.matched);
  ApplyQuery(state, byDate);
  Check(state.dateMatchCount == byDate.matched);
  // The index one past the end must give an empty entry.
  Check(state.MatchEntry(state.MatchList.size()).empty());
  ApplyQuery(state, byReference);
  return 0;
}
