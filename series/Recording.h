#pragma once
// A recording file (RecordingFormat.h) read into a Store, and followed
// while it is still being written.
//
// Open maps the file and reads it on every core: the lines are counted,
// then parsed into the store, piece by piece (pieces of whole lines), and
// the pyramid is built above them. It reports its progress, can be
// cancelled, and refuses, with the reason, what it cannot read:
//  - what is not a regular file (a FIFO, a folder, a device): a FIFO would
//    wait for a writer, and its lines could be read only once;
//  - an empty file, and one whose first line is not a recording's header
//    (another program's CSV, a binary file) or does not end within
//    kMaxLineBytes;
//  - a recording whose readings would not fit in the memory the system has
//    available (three quarters of it), said before any is read;
//  - a file cut short while it is read, which would otherwise raise SIGBUS
//    (it is read again, twice at most, at its new length).
// Lines that do not parse are skipped and counted (SkippedText tells them
// once). A line longer than kMaxLineBytes is one skipped line whatever its
// length, and only its first kMaxLineBytes are read; the rest is passed
// over in large steps, and the holes of a sparse file (which read as NULs,
// so hold no line end) are never read at all: a file of 20 GB that holds
// nothing takes no longer than an empty one, and Cancel takes effect
// within a piece of work (milliseconds) at any moment of the read. A file
// deleted while open is read to its end all the same.
//
// Time line: a reading's time in the store is its seconds column in ms. A
// file whose seconds go back (recordings joined one after the other, a
// repeated header between them or not) has one run per recording: each run
// after the first goes on right after the one before, a typical step later,
// following a gap, and its readings keep their own time column as labels.
// Labels come from the time column: the instant and UTC offset of a run of
// readings, taken again wherever the offset changes (daylight saving time)
// or the clock moved by more than a millisecond against the seconds (the
// clock was set), so every reading is labelled as its line was. Readings any
// time apart are read (a gap of months is a gap); a file whose joined
// recordings would go on beyond Store::kMaxTimeMs is refused, naming the
// line.
//
// Following: Follow reads the whole lines written since (with pread, never
// through a mapping, so a file cut short cannot hurt); a line still being
// written waits until it is whole. ReadNew does the reading and parsing
// alone, so that a window can have it done on another thread and add what
// it gives with TakeNew on its own (Follower does), at most kFollowBlock
// bytes at a time and within the memory budget Open was given. A file
// that is deleted, cut short or written anew in place (another recording
// under the same name) ends the following, with one message; what was
// read stays. Each look first checks the file's fingerprint (the bytes
// read, a hash of the first and of the last of them): a file that no
// longer holds them is no longer this recording, and whoever shows it
// starts over (Rewritten).

#include "series/RecordingFormat.h"
#include "series/Store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace series {

// What the time column said of a reading.
struct WallTime {
    std::int64_t utcMs = 0;
    std::int32_t offsetSeconds = 0;
};

class Recording {
public:
    struct Options {
        // Called with the part read so far (0 to 1), from the reading
        // threads, one call at a time.
        std::function<void(double)> progress;
        // Set, from any thread, to stop reading: Open then fails.
        const std::atomic<bool>* cancel = nullptr;
        // The memory the readings may take; 0 for three quarters of what the
        // system has available.
        std::size_t memoryBudget = 0;
        // Reading threads (0: one per core) and the size of their pieces of
        // work (0: 8 MiB).
        int threads = 0;
        std::size_t pieceBytes = 0;
        // Called once the file is mapped, before any of it is read.
        std::function<void()> mapped;
        // The folder of indexes (Index.h): the recording is taken from its
        // index there when that still holds, else read and indexed there.
        // Empty: read, and no index kept.
        QByteArray indexFolder;
    };

    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Reads the recording at path (the file name's bytes); nullptr and the
    // reason, in Portuguese, when it cannot. It returns once the file is
    // read (a day's recording takes about a second): a window calls it away
    // from its own thread, with progress and cancel.
    static std::unique_ptr<Recording> Open(const QByteArray& path, const Options& options, QString* error);

    const Store& Readings() const noexcept { return store_; }
    const QByteArray& Path() const noexcept { return path_; }

    // Lines that are no reading, and the message that tells them ("3 linhas
    // ignoradas"); an empty text when there are none.
    std::uint64_t Skipped() const noexcept { return skipped_; }
    QString SkippedText() const;
    // Bytes after the last whole line: a line still being written, or a
    // file that ends in the middle of one.
    std::uint64_t PartialBytes() const noexcept { return partial_; }
    // Whether those bytes are a line too long to be a reading, already
    // counted in Skipped().
    bool PartialSkipped() const noexcept { return skippingLongLine_; }

    // The label of reading i, as its time column said it.
    WallTime Wall(std::size_t i) const noexcept;
    std::string WallText(std::size_t i) const;
    // The unit of reading i, and the units of readings [first, end) in
    // the order they come.
    QString Unit(std::size_t i) const;
    QStringList Units(std::size_t first, std::size_t end) const;
    // The end of the readings from i on in the unit of reading i.
    std::size_t UnitEnd(std::size_t i) const noexcept;
    // The recordings this file holds one after the other (usually 1).
    std::size_t Runs() const noexcept { return runs_.size(); }

    // A time given as seconds since the start (12.5, as the seconds
    // column) or as a time of day with its offset (as the time column,
    // 2026-05-02T14:03:07.125-03:00) on the store's time line: for from, the
    // first millisecond a span from it takes; otherwise the last. An ISO
    // time takes the first reading labelled at or after it (from), or the
    // last labelled at or before it. False, with the reason, when the text
    // is neither.
    bool TimeOf(std::string_view text, bool from, std::int64_t& ms, QString* error) const;

    // The readings whose own time column lies from fromUtcMs to toUtcMs,
    // both included, as spans of consecutive readings in order: after a
    // clock was set back, or in recordings joined one after the other, the
    // same instants come more than once. The labels narrow it down to a
    // millisecond; the lines there are read again. False when the file
    // cannot be read.
    bool ReadingsBetween(std::int64_t fromUtcMs, std::int64_t toUtcMs, std::vector<IndexSpan>& spans) const;
    // A span whose ends are given as TimeOf takes them (an empty text: from
    // the first, or to the last reading). Ends given as times of day take
    // the readings whose own time lies between them (ReadingsBetween);
    // otherwise the readings on the time line between them. Both ends
    // included. False, with the reason.
    bool Select(std::string_view from, std::string_view to, std::vector<IndexSpan>& spans,
                QString* error) const;
    // The units of the readings of spans, each once, in the order they come.
    QStringList Units(const std::vector<IndexSpan>& spans) const;

    // Where the line of reading i can be looked for in the file: a line
    // starts at offset, and the readings from there on are numbered from
    // index (at most i, and fewer than kAnchorEvery before it). A reading's
    // line is a line that parses (ParseLine); the file's other lines are
    // none.
    struct LineAnchor {
        std::size_t index = 0;
        std::uint64_t offset = 0;
    };
    static constexpr std::size_t kMaxUnit = series::kMaxUnit;
    static constexpr std::size_t kAnchorEvery = 64;
    LineAnchor AnchorBefore(std::size_t i) const noexcept;
    const Layout& Columns() const noexcept { return layout_; }
    // The open file, to read its lines with pread while this lives.
    int File() const noexcept { return fd_; }

    // Reads the lines written since the last call and adds their readings;
    // how many came. Once the file was deleted or cut short (or cannot be
    // read) it stops following and says why in message, that once.
    std::size_t Follow(QString* message = nullptr);
    // Follow in two steps. ReadNew reads and parses up to kFollowBlock bytes
    // of the lines written since, changing nothing here: it may run on any
    // thread while this recording is read, though never beside Follow,
    // TakeNew or another ReadNew; cancel stops it early. TakeNew adds what
    // it read, on the thread that owns this recording.
    struct NewLines;
    static constexpr std::size_t kFollowBlock = std::size_t(32) << 20;
    std::unique_ptr<NewLines> ReadNew(const std::atomic<bool>* cancel = nullptr) const;
    std::size_t TakeNew(std::unique_ptr<NewLines> lines, QString* message = nullptr);
    // Whether the last look left lines for the next (more than
    // kFollowBlock bytes had come).
    bool MoreToRead() const noexcept { return more_; }
    bool Following() const noexcept { return following_; }
    // Following ended because the file was cut short or written anew: its
    // readings here are no longer the file's.
    bool Rewritten() const noexcept { return rewritten_; }

    // What was read of the file, to know it again.
    struct Fingerprint {
        std::uint64_t bytes = 0; // up to the end of the last whole line read
        std::uint64_t head = 0;  // a hash of the first kPrintBytes of them
        std::uint64_t tail = 0;  // and of the last kPrintBytes
    };
    static constexpr std::size_t kPrintBytes = 4096;
    const Fingerprint& Print() const noexcept { return print_; }
    // Whether the file open at fd still holds what print says was read;
    // false with why (in Portuguese) when it was cut short or written anew,
    // or cannot be read.
    static bool Holds(int fd, const Fingerprint& print, QString* why);

private:
    struct Segment {
        std::size_t first;
        std::int64_t utcMs;
        std::int64_t axisMs;
        std::int32_t offsetSeconds;
    };
    struct UnitRun {
        std::size_t first;
        std::string unit;
    };
    struct SegmentMark {
        std::size_t index;
        std::int64_t utcMs;
        std::int64_t raw;
        std::int32_t offsetSeconds;
        bool run;
        std::uint64_t line; // its line in the piece, from 0
    };
    struct UnitMark {
        std::size_t index;
        std::string unit;
    };
    struct Piece {
        std::vector<std::int64_t> raw; // the readings' seconds in ms
        std::vector<double> values;
        std::size_t first = 0; // its first slot, once claimed
        std::vector<Run> runs; // the runs its readings lie in, once claimed
        std::uint64_t skipped = 0;
        std::vector<SegmentMark> segments;
        std::vector<UnitMark> units;
        // Where every kAnchorEvery-th of its readings' lines starts in the
        // file, and that of the first reading after a line too long to read.
        std::vector<LineAnchor> anchors;
        std::uint64_t lines = 0;  // its lines, to name one
        bool headerAtEnd = false; // a repeated header after its last reading
    };
    class Parser;
    enum class Outcome { Ok, Failed, Cut };

    friend class Index;
    Recording() = default;
    Outcome Index(std::size_t size, const Options& options, QString& why);
    // The seconds column of reading i in ms, in a piece being claimed from
    // slot first on or among the kTail readings before it.
    std::int64_t RawTime(std::size_t i, const Piece& piece, std::size_t first) const noexcept;
    enum class Placed { Ok, NoMemory, Beyond };
    Placed Claim(Piece& piece, std::size_t budget, std::shared_mutex* growing);
    bool Write(const Piece& piece) noexcept;
    // False, with beyondLine_ set, when a run would go beyond the time
    // line; nothing is taken then.
    bool Merge(Piece& piece, std::size_t first);
    QString BeyondText() const;
    void StopFollowing(const QString& why, QString* message);

    Store store_;
    QByteArray path_;
    int fd_ = -1;
    Layout layout_;
    std::string header_; // the header line, to know it again inside the file
    std::vector<Run> runs_{Run{}};
    std::vector<Segment> segments_;
    std::vector<UnitRun> units_;
    std::vector<LineAnchor> anchors_; // in order
    bool headerPending_ = false;      // a repeated header came after the last reading
    std::uint64_t skipped_ = 0;
    std::uint64_t partial_ = 0;
    std::uint64_t end_ = 0;         // the file's bytes read: up to the end of the last whole line
    std::size_t placed_ = 0;        // readings put into the store, before they are made part of it
    std::uint64_t linesBefore_ = 1; // lines of the pieces claimed (the header's too), to name a line
    std::uint64_t beyondLine_ = 0;  // the line a run went beyond the time line at
    std::uint64_t budget_ = 0;      // the memory the readings may take
    bool more_ = false;
    // The raw times of the last readings claimed: enough for the gap rule's
    // steps before a piece's first reading.
    static constexpr std::size_t kTail = kGapWindow + 1;
    std::int64_t tail_[kTail] = {};
    bool following_ = true;
    bool rewritten_ = false;
    bool skippingLongLine_ = false;
    Fingerprint print_;
    // The file's size and modification time when it was read (an index
    // names them).
    std::uint64_t readSize_ = 0;
    std::int64_t readMtimeNs_ = 0;
    std::int64_t readAtNs_ = 0; // the wall clock then
    // The fingerprint of the first `bytes` bytes of the file at fd.
    static bool PrintOf(int fd, std::uint64_t bytes, Fingerprint& print);

public:
    // What ReadNew gives TakeNew.
    struct NewLines {
        Piece piece;
        std::uint64_t end = 0;  // the new end of the whole lines read
        std::uint64_t size = 0; // the file's size then
        bool skipping = false;  // ends inside a line too long to read
        bool more = false;      // stopped at kFollowBlock; more is there
        Fingerprint print;
        bool stop = false; // following ends, for why
        bool rewritten = false;
        QString why;
    };
};

// The line of reading i of a recording, read from its file (false when it
// cannot be read, or the file changed); its unit is left empty.
bool ReadingLine(const Recording& recording, std::size_t i, Line& line);
// The lines of readings [first, end) in order, each given to take (its
// unit a view valid during the call) until take says false. False when
// the file cannot be read there.
bool ReadingLines(const Recording& recording, std::size_t first, std::size_t end,
                  const std::function<bool(std::size_t, const Line&)>& take);

// Reads n bytes of the file at fd from offset; false when they cannot all
// be read (an error, or the file ends before them).
bool ReadFully(int fd, char* buf, std::size_t n, std::uint64_t offset) noexcept;

// The memory the system can give this process now (MemAvailable, and what
// its cgroup still allows).
std::uint64_t AvailableMemory();

} // namespace series
