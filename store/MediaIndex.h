#pragma once

// The media index: "Tovira2data.txt" in the working directory, one relative
// name ("YYYY/NAME") per line. Rebuilt from the store at start, then kept up
// to date by appends and removals; every query reads the whole file.
//
// Queries do not touch shared state: they return a QueryOutcome, which the
// owner of the window state applies on its own thread (ApplyQuery).

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovira::store {

inline constexpr std::string_view kIndexFileName = "Tovira2data.txt";
inline constexpr std::string_view kIndexCopyFileName = "temp.txt";
inline constexpr std::size_t kMatchListSize = 10000;
inline constexpr std::size_t kFourViewSlotCount = 5;  // panes 0–3, slot 4 the exchange scratch

enum class QueryKind { kId, kReference, kDate };

// What one query found.
struct QueryOutcome {
  QueryKind kind = QueryKind::kId;
  std::vector<std::string> matches;  // relative names, by the query's order, at most 10000
  int totalCount = 0;                // index lines read
  int matched = 0;                   // lines that matched, duplicates included
  // Set by an ID query with the four-view fill: the up to four newest stills
  // (slot 4 empty) and the newest medium of any kind.
  std::optional<std::array<std::string, kFourViewSlotCount>> fourViewSlots;
  std::optional<std::string> singleViewName;
  // The order of the index contents the query read: a MediaIndex numbers
  // its reads 1, 2, 3, … as they happen. 0 for a query of text in memory.
  std::uint64_t sequence = 0;
};

// The query results the main window shows from. Owned by the window state
// and changed only on the GUI thread.
struct MatchState {
  std::vector<std::string> MatchList;  // newest first; past its end every entry is empty
  int totalCount = 0;
  int matchCount = 0;
  int dateMatchCount = -1;  // -1 until the first date query
  int stripStart = 0;
  std::array<std::string, kFourViewSlotCount> fourViewSlots;
  std::string singleViewName;
  // The sequence of the newest outcome applied: an older one that arrives
  // later (handed over from a worker) is not applied over it.
  std::uint64_t appliedSequence = 0;

  // Entry `i` of the match list; the empty string past its end.
  const std::string& MatchEntry(std::size_t i) const;
};

// Replaces the match list and the counters the query sets; an ID or
// reference query also resets `stripStart`, a filling ID query the four view.
// An outcome of an older read of the index than the newest one applied is
// dropped (false): what the window shows never goes back in time.
bool ApplyQuery(MatchState& state, QueryOutcome outcome);

// The queries over index contents already in memory; MediaIndex runs them on
// the file it reads. Any bytes are accepted: a line too short for the fields a
// query reads does not match, and every result is an index line itself.
//
// Lines are read as the station always has: at most 98 characters at a time
// (a longer line arrives in pieces, each taken as a line), a carriage return
// before the newline dropped. The whole index is read; the list holds the
// newest 10000 of all matches, and the counts count every line and match.
//
// ID query: current-form lines (more than 30 characters) whose name starts
// with the eight-digit ID, old-form lines whose name starts with the six-digit
// ID; newest first, old and current form mixed by time; duplicates removed.
QueryOutcome QueryIdInIndexText(std::string_view indexText, int id, bool fillFourView);
// Reference query: lines whose name starts with "9" (the reference IDs).
QueryOutcome QueryReferenceInIndexText(std::string_view indexText);
// Date query: lines whose date (yyyymmdd of the name) starts with `dateText`,
// with the year's second digit read as "0" so that a temporary recording
// (year plus 100) is found and ordered under its real date; newest first over
// all IDs; duplicates kept.
QueryOutcome QueryDateInIndexText(std::string_view indexText, std::string_view dateText);

// Thread-safe: appends from the capture and playback workers and the GUI
// thread's removals and queries are serialised on one mutex.
class MediaIndex final {
 public:
  explicit MediaIndex(std::string workDir);

  const std::string& workDir() const { return workDir_; }
  std::string indexPath() const;

  // Recreates the index from the store tree. Returns the number of lines
  // written (`totalCount`), or nothing when the index cannot be written.
  std::optional<int> Rebuild();

  // Adds the relative name of `fullPath`. False when the index cannot be
  // written, or for an empty path or one holding a line break, which would
  // not make one index line.
  bool Append(std::string_view fullPath);

  // Called after an append with the guard, with the re-run ID query (with the
  // four-view fill) for the current ID. Runs on the caller's thread, without
  // the index lock held (so it may query the index), one handler at a time and
  // in the order of the appends, so a later outcome is never overtaken by an
  // earlier one. It must not append with the guard itself.
  using RequeryHandler = std::function<void(QueryOutcome)>;

  // Adds `fullPath` unless it is the path appended last with the guard, then
  // re-queries `currentId` and hands the outcome to `onRequeried`. Returns
  // false when the append was refused by the guard or failed; the handler is
  // not called then, and a failed path is not taken as appended.
  bool AppendWithGuard(std::string_view fullPath, int currentId, const RequeryHandler& onRequeried);

  // Deletes every line that holds the relative name of `fullPath`, after
  // copying the index to "temp.txt". False when the index cannot be read or
  // rewritten (the old index is then unchanged) and for an empty path, whose
  // empty key every line would hold. A missing index has nothing to remove.
  bool Remove(std::string_view fullPath);

  QueryOutcome QueryId(int id, bool fillFourView) const;
  QueryOutcome QueryReference() const;
  // `dateText` is a date prefix YYYY, YYYYMM or YYYYMMDD.
  QueryOutcome QueryDate(std::string_view dateText) const;

 private:
  bool AppendLocked(std::string_view fullPath);
  std::optional<std::string> ReadIndexLocked() const;
  // Reads the index for a query and numbers the read. Under mutex_.
  std::string ReadForQueryLocked(std::uint64_t& sequence) const;

  std::string workDir_;
  mutable std::mutex mutex_;
  std::string lastAppended_;  // empty: nothing appended with the guard yet
  mutable std::uint64_t readCount_ = 0;  // numbers the queries' reads, under mutex_
  // Held from the end of a guarded append's query until its handler returns.
  std::mutex handlerMutex_;
};

}  // namespace tovira::store
