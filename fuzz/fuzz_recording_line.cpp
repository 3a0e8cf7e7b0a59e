// The lines of a recording: the input's first line as a header (a current
// one when it is none), every later line through ParseLine, and the whole
// text through ParseNextLine, which must judge each line alike, with a date
// cache carried along or not. A time or seconds read and written again
// reads as the same instant.

#include "FuzzCheck.h"
#include "series/RecordingFormat.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool SameLine(const series::Line& a, const series::Line& b) {
    // The value is compared by its bits, so a NaN equals an identical NaN and 0.0 differs from
    // -0.0.
    return a.utcMs == b.utcMs && a.offsetSeconds == b.offsetSeconds && a.ms == b.ms &&
           std::memcmp(&a.value, &b.value, sizeof a.value) == 0 && a.unit == b.unit;
}

void CheckTime(std::string_view text) {
    std::int64_t utc = 0;
    std::int32_t offset = 0;
    bool finer = false;
    if (!series::ParseIsoTime(text, utc, finer, &offset))
        return;
    // This cache starts empty, so only its first use is tried here; one already filled by earlier
    // lines is tried by the loop over the body.
    series::DateCache cache;
    std::int64_t cachedUtc = 0;
    std::int32_t cachedOffset = 0;
    bool cachedFiner = false;
    FUZZ_CHECK(series::ParseIsoTime(text, cachedUtc, cachedFiner, &cachedOffset, &cache));
    FUZZ_CHECK(cachedUtc == utc && cachedOffset == offset && cachedFiner == finer);
    // The text is rebuilt from the instant and its offset alone, so it may differ from the input
    // and only the instants are compared. The test below looks for the dash after a four-digit
    // year, as in 2024-; a longer or negative year is not read back.
    const std::string again = series::TimeText(utc, offset);
    // Years of four digits are the time column's own form.
    if (again.size() > 5 && again[0] != '-' && again[4] == '-') {
        std::int64_t utc2 = 0;
        std::int32_t offset2 = 0;
        // Starts as the opposite of what is expected, so a parser that leaves it alone fails. The
        // input may have been finer, but the rewritten text must not be.
        bool finer2 = true;
        FUZZ_CHECK(series::ParseIsoTime(again, utc2, finer2, &offset2));
        FUZZ_CHECK(utc2 == utc && offset2 == offset && !finer2);
    }
}

void CheckSeconds(std::string_view text) {
    std::int64_t ms = 0;
    bool finer = false;
    if (!series::ParseSeconds(text, ms, finer))
        return;
    FUZZ_CHECK(ms >= 0);
    char buffer[40];
    // 5 is written as 0.005 and 1234567 as 1234.567. The check that ms is not negative comes
    // first, because a negative remainder would put a minus sign after the point.
    const int n = std::snprintf(buffer, sizeof buffer, "%" PRId64 ".%03" PRId64, ms / 1000, ms % 1000);
    std::int64_t again = -1;
    bool againFiner = true;
    FUZZ_CHECK(series::ParseSeconds(std::string_view(buffer, std::size_t(n)), again, againFiner));
    FUZZ_CHECK(again == ms && !againFiner);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (size <= 80) {
        CheckTime(input);
        CheckSeconds(input);
    }

    const std::size_t lf = input.find('\n');
    series::Layout layout;
    // With no LF, lf is npos and substr takes the whole input as the header, which leaves the body
    // empty.
    const QString why = series::ReadHeader(input.substr(0, lf), layout);
    std::string_view body = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
    if (!why.isEmpty()) {
        FUZZ_CHECK(series::ReadHeader("time,seconds,reading,volts,range,gain,value,unit,qualifiers", layout)
                       .isEmpty());
        // The first line was no header, so it is judged as a reading line along with the rest.
        body = input;
    } else {
        // Columns 0 and 1 can be neither the value nor the unit, and these two never share a
        // column.
        FUZZ_CHECK(layout.fields >= 3 && layout.value >= 2 && layout.value < layout.fields);
        FUZZ_CHECK(layout.unit < layout.fields && layout.unit != layout.value && layout.unit != 0 &&
                   layout.unit != 1);
    }

    // ParseNextLine wants every line ended: the text up to its last LF.
    const std::size_t last = body.rfind('\n');
    // A last line without its LF is dropped: from "a\nb" only "a\n" is walked.
    const std::string_view lines =
        last == std::string_view::npos ? std::string_view() : body.substr(0, last + 1);
    // Each parser fills its own cache, so a wrong entry made by one cannot be repeated by the
    // other and go unnoticed.
    series::DateCache carried, nextCache;
    const char* p = lines.data();
    const char* e = lines.data() + lines.size();
    std::size_t count = 0;
    while (p < e) {
        const char* end = static_cast<const char*>(std::memchr(p, '\n', std::size_t(e - p)));
        FUZZ_CHECK(end);
        const std::string_view text(p, std::size_t(end - p));
        series::Line fromNext;
        bool ok = false;
        const char* next = series::ParseNextLine(p, e, layout, nextCache, fromNext, ok);
        // Even a refused line must be passed in full, to just after its LF; otherwise the two
        // parsers would judge different lines from here on.
        FUZZ_CHECK(next == end + 1);

        series::Line withCache, fresh;
        // Made anew for each line, so its result cannot depend on the lines before it.
        series::DateCache none;
        const bool okCarried = series::ParseLine(text, layout, carried, withCache);
        const bool okFresh = series::ParseLine(text, layout, none, fresh);
        // The verdicts must agree for refused lines as well; the parsed fields are compared only
        // when the line was accepted.
        FUZZ_CHECK(ok == okCarried && ok == okFresh);
        if (ok) {
            FUZZ_CHECK(SameLine(fromNext, withCache) && SameLine(fromNext, fresh));
            FUZZ_CHECK(fromNext.ms >= 0);
            FUZZ_CHECK(fromNext.unit.size() <= series::kMaxUnit);
            if (!fromNext.unit.empty())
                FUZZ_CHECK(series::UnitOf(fromNext.unit).size() <= series::kMaxUnit);
            ++count;
        }
        p = next;
    }
    return 0;
}
