/*
 * Converts trust store contents to JSON bytes and back. Encoding writes the text by hand through
 * nested appendObject calls, which fixes member order, spacing and escapes, so equal contents give
 * equal bytes. Decoding parses with nlohmann::json, then checks the version, both role tables and
 * every peer, and one bad entry fails the whole document. The helpers return false or none and
 * leave the reason in a shared problem string, which becomes the error of the result. Dates pass
 * through the format and parse functions here as text in whole seconds.
 */
#include "security/TrustStoreDocument.h"

#include "security/SecureTXT.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace vc {

namespace {

using namespace std::chrono;

constexpr std::string_view indentUnit = "  ";

void appendIndent(std::string& out, int level)
{
    for (int i = 0; i < level; ++i)
        out += indentUnit;
}

// The whole text is checked before anything is appended, so a refused string adds nothing to out.
// Slashes are escaped too: a/b is written as a\/b.
bool appendString(std::string& out, std::string_view text)
{
    if (!SecureTXT::isValidUTF8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        return false;
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return true;
}

// One member of an object: "name" : value; the value is already written by the caller's lambda.
struct Member {
    std::string name;
    // Receives the output and the nesting level of the member, so that a nested object can indent
    // its own lines; plain values ignore the level.
    std::function<bool(std::string&, int)> write;
};

// Writes the members in the order given, without sorting, so callers must supply them in ascending
// order. After a false answer out holds a partial object and must be discarded.
bool appendObject(std::string& out, int level, const std::vector<Member>& members)
{
    out += '{';
    if (members.empty()) {
        // An empty object still spans lines: an opening brace, an empty line, then the closing
        // brace at the object's own level.
        out += "\n\n";
        appendIndent(out, level);
        out += '}';
        return true;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        out += '\n';
        appendIndent(out, level + 1);
        if (!appendString(out, members[i].name))
            return false;
        out += " : ";
        if (!members[i].write(out, level + 1))
            return false;
        if (i + 1 < members.size())
            out += ',';
    }
    out += '\n';
    appendIndent(out, level);
    out += '}';
    return true;
}

std::function<bool(std::string&, int)> stringValue(std::string text)
{
    // The lambda owns its text because it runs later, inside appendObject, when the caller's
    // temporary strings may be gone.
    return [text = std::move(text)](std::string& out, int) { return appendString(out, text); };
}

bool appendPeer(std::string& out, int level, const TrustedPeer& peer, std::string& problem)
{
    // Both dates are formatted before any output, so the problem can name the peer whose date does
    // not fit.
    const auto firstSeen = formatTrustStoreDate(peer.firstSeen);
    const auto lastSeen = formatTrustStoreDate(peer.lastSeen);
    if (!firstSeen || !lastSeen) {
        problem = "a date of " + peer.identifier + " cannot be written";
        return false;
    }
    // Member names in ascending order, as every object of the document.
    return appendObject(out, level,
                        {{"displayName", stringValue(peer.displayName)},
                         {"fingerprint", stringValue(peer.fingerprint.description())},
                         {"firstSeen", stringValue(*firstSeen)},
                         {"identifier", stringValue(peer.identifier)},
                         {"lastSeen", stringValue(*lastSeen)}});
}

bool appendTable(std::string& out, int level, const std::map<std::string, TrustedPeer>& table, std::string& problem)
{
    std::vector<Member> members;
    for (const auto& [identifier, peer] : table) {
        // The map iterates in ascending key order, which gives the sorted members appendObject
        // needs. The lambda refers to the peer in the table rather than copying it; this holds
        // because the lambdas run before this function returns.
        members.push_back({identifier, [&peer = peer, &problem](std::string& o, int l) {
                               return appendPeer(o, l, peer, problem);
                           }});
    }
    return appendObject(out, level, members);
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Counts years from March, so January and February belong to the year before and the leap day
    // falls at the end. 1970-01-01 is therefore handled as a day of year 1969.
    year -= month <= 2;
    // An era is 400 years, or 146097 days. Division truncates towards zero, so 399 is subtracted
    // first for negative years: year -1 gives era -1 and year of era 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // The month becomes 0 for March up to 11 for February, and (153 * m + 2) / 5 gives the days
    // before it: 0 for March, 31 for April, 61 for May. Adding -3 to an unsigned month wraps round
    // to the right value.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 moves day zero to 1970-01-01. That date has era 4 and day of era 135080, and 584388 +
    // 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Years divisible by 100 are leap years only when 400 divides them too: 2000 is one, 1900 is not.
bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Accepts exactly count ASCII digits, so a sign or a space is refused. Callers ask for at most
// four, which cannot overflow an int.
std::optional<int> digits(std::string_view text, std::size_t offset, std::size_t count)
{
    if (offset + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = offset; i < offset + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A missing member, a null and a number all fail the same way; an empty string passes.
std::optional<std::string> requiredString(const nlohmann::json& object, const char* name, std::string& problem)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        problem = std::string("missing or not a string: ") + name;
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<TrustedPeer> decodePeer(const nlohmann::json& value, std::string& problem)
{
    if (!value.is_object()) {
        problem = "a peer is not an object";
        return std::nullopt;
    }
    const auto displayName = requiredString(value, "displayName", problem);
    const auto fingerprintText = requiredString(value, "fingerprint", problem);
    const auto firstSeenText = requiredString(value, "firstSeen", problem);
    const auto identifier = requiredString(value, "identifier", problem);
    const auto lastSeenText = requiredString(value, "lastSeen", problem);
    // All five members are read before this check, so when several are missing the problem names
    // the last of them: without displayName and lastSeen it says lastSeen.
    if (!displayName || !fingerprintText || !firstSeenText || !identifier || !lastSeenText)
        return std::nullopt;
    const auto fingerprint = Fingerprint::fromBase64URL(*fingerprintText);
    if (!fingerprint) {
        problem = "invalid fingerprint " + *fingerprintText;
        return std::nullopt;
    }
    const auto firstSeen = parseTrustStoreDate(*firstSeenText);
    const auto lastSeen = parseTrustStoreDate(*lastSeenText);
    if (!firstSeen || !lastSeen) {
        // When both dates are invalid, the first one is reported.
        problem = "invalid date " + (firstSeen ? *lastSeenText : *firstSeenText);
        return std::nullopt;
    }
    return TrustedPeer {*identifier, *fingerprint, *displayName, *firstSeen, *lastSeen};
}

// The member must be present even when it has no peers; an empty object gives an empty table. On
// failure the table may already hold earlier peers, so the caller must drop it.
bool decodeTable(const nlohmann::json& document, const char* name, std::map<std::string, TrustedPeer>& table,
                 std::string& problem)
{
    const auto found = document.find(name);
    if (found == document.end() || !found->is_object()) {
        problem = std::string("missing or not an object: ") + name;
        return false;
    }
    for (const auto& [identifier, value] : found->items()) {
        auto peer = decodePeer(value, problem);
        if (!peer)
            return false;
        table.insert_or_assign(identifier, std::move(*peer));
    }
    return true;
}

} // namespace

// The names match the members that hold the two tables in the document, and trustRoleFromName
// reads them back.
std::string trustRoleName(TrustRole role)
{
    return role == TrustRole::Receivers ? "receivers" : "senders";
}

// The match is exact, including case; other text gives none.
std::optional<TrustRole> trustRoleFromName(std::string_view name)
{
    if (name == "receivers")
        return TrustRole::Receivers;
    if (name == "senders")
        return TrustRole::Senders;
    return std::nullopt;
}

std::optional<std::string> formatTrustStoreDate(Timestamp time)
{
    // Rounds down to a whole second, so a fraction is lost when a date is stored. Half a second
    // before 1970 becomes 1969-12-31T23:59:59Z.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date {sys_days(days)};
    const hh_mm_ss<std::chrono::seconds> clock {seconds - days};
    const int year = static_cast<int>(date.year());
    // The format has room for four year digits and no sign, so other years are refused.
    if (!date.ok() || year < 0 || year > 9999)
        return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return std::string(text);
}

std::optional<Timestamp> parseTrustStoreDate(std::string_view text)
{
    // yyyy-MM-ddTHH:mm:ss followed by Z or ±HH:mm
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes monthDays. 2024-02-29 passes, 2023-02-29 does not,
    // and a leap second written as 60 is refused.
    if (*month < 1 || *month > 12 || *day < 1
        || *day > monthDays[*month - 1] + (*month == 2 && isLeapYear(*year) ? 1 : 0) || *hour > 23 || *minute > 59
        || *second > 59)
        return std::nullopt;
    std::int64_t offsetSeconds = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto offsetHours = digits(zone, 1, 2), offsetMinutes = digits(zone, 4, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        // Hours and minutes share the sign: -05:30 is -19800 seconds.
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt; // a fraction of a second, or anything else after the seconds
    }
    const std::int64_t days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // The offset is subtracted because the text gives local time: 12:00:00+02:00 is 10:00:00Z.
    const std::int64_t total = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    // The clock counts nanoseconds: dates beyond about 1677 to 2262 do not fit in it.
    const auto limit = duration_cast<std::chrono::seconds>(Timestamp::duration::max()).count() - 1;
    if (total > limit || total < -limit)
        return std::nullopt;
    return Timestamp(std::chrono::seconds(total));
}

Result<Bytes, std::string> encodeTrustStoreDocument(const TrustStoreContents& contents)
{
    std::string out;
    // Preset because appendString reports failure without a reason; appendPeer overwrites it when
    // a date is the cause.
    std::string problem = "text that is not UTF-8";
    const bool written = appendObject(
        out, 0,
        {{"receivers", [&](std::string& o, int l) { return appendTable(o, l, contents.receivers, problem); }},
         {"senders", [&](std::string& o, int l) { return appendTable(o, l, contents.senders, problem); }},
         {"version", [&](std::string& o, int) {
              o += std::to_string(contents.version);
              return true;
          }}});
    // The partial text in out is dropped here and only the reason is returned.
    if (!written)
        return problem;
    return Bytes(out.begin(), out.end());
}

Result<TrustStoreContents, std::string> decodeTrustStoreDocument(std::span<const std::uint8_t> bytes)
{
    // The last argument turns exceptions off, so malformed input gives a discarded value that the
    // next check catches.
    const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded())
        return std::string("not JSON");
    if (!document.is_object())
        return std::string("not an object");
    TrustStoreContents contents;
    const auto version = document.find("version");
    if (version == document.end() || !(version->is_number_integer()))
        return std::string("missing or not an integer: version");
    // The parser stores non-negative integers as unsigned, and these may exceed the signed field,
    // so the bound is checked before the cast. A number written as 1.0 is not an integer and has
    // already been refused.
    if (version->is_number_unsigned()) {
        const auto value = version->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX))
            return std::string("version out of range");
        contents.version = static_cast<std::int64_t>(value);
    } else {
        contents.version = version->get<std::int64_t>();
    }
    std::string problem;
    // Receivers are decoded first, so when both tables are bad the error describes the receivers.
    // The contents are returned only after both succeed.
    if (!decodeTable(document, "receivers", contents.receivers, problem)
        || !decodeTable(document, "senders", contents.senders, problem))
        return problem;
    return contents;
}

} // namespace vc
