/*
 * Checks a PostgreSQL connection URL and masks its password in other text. PostgresUrlProblem
 * takes off the scheme, has Split cut the rest into parts, checks the address and the query, and
 * only then lets libpq parse the whole; the first problem found is returned. WithoutPassword uses
 * the same split to find what to mask. The parts are views into the caller's URL, so that text
 * must outlive them.
 */
#include "server/storage/detail/postgres_url.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace game_server::detail {

namespace {

// The URL as the client library splits it: the credentials up to the first
// "@" before any "/", then hosts and ports, the database name and the query.
struct UrlParts {
    // The parts stay percent-encoded. Absent and empty differ: "user:@host" has an empty password,
    // "user@host" has none.
    std::optional<std::string_view> user;
    std::optional<std::string_view> password;
    std::vector<std::string_view> hosts;
    // Filled only for hosts followed by ":", so positions need not match those of the hosts:
    // "a,b:5433" gives two hosts and one port.
    std::vector<std::string_view> ports;
    std::optional<std::string_view> database;
    std::optional<std::string_view> query;
};

std::optional<std::string_view> AfterScheme(std::string_view url) {
    for (const std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (url.starts_with(scheme)) return url.substr(scheme.size());
    }
    return std::nullopt;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding as the library does it: "%" and two hex digits, never %00.
std::optional<std::string> Decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A digit past the end counts as -1, so a cut-off "%4" is refused just as "%zz" is. "%2F"
        // gives 2 * 16 + 15 = 47, a "/".
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string Problem(const std::string& what) { return "database: the database URL's " + what; }

// Splits `rest` (the URL after its scheme) or says which part cannot be split.
std::optional<std::string> Split(std::string_view rest, UrlParts& parts) {
    // Only an "@" that comes before any "/" ends the credentials. "u:p/w@h" therefore has none:
    // "u" becomes the host, "p" the port and "w@h" the database name, and CheckAddress refuses it
    // at the port.
    std::size_t p = rest.find_first_of("@/");
    if (p != std::string_view::npos && rest[p] == '@') {
        const std::string_view credentials = rest.substr(0, p);
        // The first ":" ends the user name, so a password may hold more of them: "u:a:b@h" gives
        // "a:b".
        const std::size_t colon = credentials.find(':');
        parts.user = credentials.substr(0, colon);
        if (colon != std::string_view::npos) parts.password = credentials.substr(colon + 1);
        rest.remove_prefix(p + 1);
    }
    p = 0;
    char end = 0;
    // One pass for each host in the comma-separated list. After it, the variable end holds the
    // character that stopped the scan, or 0 at the end of the text, and that decides which part
    // follows.
    for (;;) {
        std::string_view host;
        // Brackets keep the colons of an IPv6 address apart from the one before the port:
        // "[::1]:5432" gives host "::1" and port "5432".
        if (p < rest.size() && rest[p] == '[') {
            const std::size_t close = rest.find(']', p);
            if (close == std::string_view::npos) return Problem("host has a \"[\" without its \"]\"");
            if (close == p + 1) return Problem("host is an empty \"[]\"");
            host = rest.substr(p + 1, close - p - 1);
            p = close + 1;
            if (p < rest.size() && std::string_view(":/?,").find(rest[p]) == std::string_view::npos) {
                return Problem("host has something other than a port, a path or a query after its \"]\"");
            }
        } else {
            const std::size_t stop = std::min(rest.find_first_of(":/?,", p), rest.size());
            host = rest.substr(p, stop - p);
            p = stop;
        }
        parts.hosts.push_back(host);
        end = p < rest.size() ? rest[p] : 0;
        if (end == ':') {
            const std::size_t stop = std::min(rest.find_first_of("/?,", p + 1), rest.size());
            parts.ports.push_back(rest.substr(p + 1, stop - p - 1));
            p = stop;
            end = p < rest.size() ? rest[p] : 0;
        }
        if (end != ',') break;
        ++p;
    }
    // Only a "/" can have ended the host list here. "h/db?x=1" gives the name "db" and the query
    // "x=1"; "h/" gives an empty name, not an absent one.
    if (end != 0 && end != '?') {
        const std::size_t stop = std::min(rest.find('?', p + 1), rest.size());
        parts.database = rest.substr(p + 1, stop - p - 1);
        p = stop;
        end = p < rest.size() ? rest[p] : 0;
    }
    if (end != 0) parts.query = rest.substr(p + 1);
    return std::nullopt;
}

// A '@' or '/' left in a value is a password written as it is: the library
// would take the rest of it for a host, port or database name.
constexpr const char* kEncodingHint = " (a \"@\", \"/\" or \"%\" in a password is written %40, %2F or %25)";

std::optional<std::string> CheckAddress(const UrlParts& parts) {
    if (parts.user && !Decoded(*parts.user)) return Problem("user name is not valid percent-encoding");
    if (parts.password && !Decoded(*parts.password)) return Problem(std::string("password is not valid percent-encoding") + kEncodingHint);
    for (const auto host : parts.hosts) {
        // Split ends the credentials at the first "@", so a raw one in the password moves its tail
        // into the host: "u:p@w@h" leaves the host "w@h".
        if (host.find('@') != std::string_view::npos) return Problem(std::string("host holds an \"@\"") + kEncodingHint);
        if (!Decoded(host)) return Problem("host is not valid percent-encoding");
    }
    for (const auto port : parts.ports) {
        const auto decoded = Decoded(port);
        // The decoded text is tested, so "%35" counts as the digit 5. An empty port, as in "h:",
        // passes because there is no character to fail.
        if (!decoded || !std::all_of(decoded->begin(), decoded->end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return Problem(std::string("port is not a number") + kEncodingHint);
        }
    }
    if (parts.database) {
        // Split lets the name run up to the "?", so further slashes stay in it: "h/a/b" gives
        // "a/b" and is refused here.
        if (parts.database->find_first_of("@/") != std::string_view::npos) {
            return Problem(std::string("database name holds an \"@\" or a \"/\"") + kEncodingHint);
        }
        if (!Decoded(*parts.database)) return Problem("database name is not valid percent-encoding");
    }
    return std::nullopt;
}

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

bool IsSetting(const PQconninfoOption* known, const std::string& name) {
    if (name == "ssl") return true;  // the library's shorthand for sslmode
    for (; known != nullptr && known->keyword != nullptr; ++known) {
        if (name == known->keyword) return true;
    }
    return false;
}

// Parameter names are named in messages only when they are settings the
// library knows: anything else may be a misplaced secret.
std::optional<std::string> CheckQuery(std::string_view query) {
    // The list is null when libpq has no memory; IsSetting then accepts "ssl" alone. The smart
    // pointer frees the list on each return below.
    const Options known(PQconndefaults(), &PQconninfoFree);
    while (!query.empty()) {
        const std::size_t amp = std::min(query.find('&'), query.size());
        const std::string_view parameter = query.substr(0, amp);
        // Steps over the "&" too, without passing the end after the last parameter. A closing "&"
        // is thus accepted, while "&&" leaves an empty parameter that fails for lack of "=".
        query.remove_prefix(std::min(amp + 1, query.size()));
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) return Problem("query has a parameter without \"=\"");
        if (parameter.find('=', equals + 1) != std::string_view::npos) return Problem("query has a parameter with two \"=\"");
        const auto name = Decoded(parameter.substr(0, equals));
        if (!name) return Problem("query has a parameter name that is not valid percent-encoding");
        if (!IsSetting(known.get(), *name)) return Problem("query has a parameter that is not a PostgreSQL connection setting");
        if (!Decoded(parameter.substr(equals + 1))) {
            return Problem("parameter \"" + *name + "\" is not valid percent-encoding" +
                           (*name == "password" ? kEncodingHint : ""));
        }
    }
    return std::nullopt;
}

// Every form of the URL's password that a message might repeat.
std::vector<std::string> Passwords(std::string_view url) {
    std::vector<std::string> found;
    const auto rest = AfterScheme(url);
    if (!rest) return found;
    UrlParts parts;
    // The result is ignored on purpose: Split stores the credentials before it reads the hosts, so
    // a URL with a malformed host still gives its password.
    Split(*rest, parts);
    auto add = [&found](std::string_view raw) {
        // An empty text is found at every position, and the masking loop in WithoutPassword would
        // never end on it.
        if (raw.empty()) return;
        found.emplace_back(raw);
        // A message may hold either form: "p%40w" is listed as written and as "p@w".
        if (auto decoded = Decoded(raw); decoded && !decoded->empty()) found.push_back(std::move(*decoded));
    };
    if (parts.password) add(*parts.password);
    std::string_view query = parts.query.value_or(std::string_view());
    while (!query.empty()) {
        const std::size_t amp = std::min(query.find('&'), query.size());
        const std::string_view parameter = query.substr(0, amp);
        query.remove_prefix(std::min(amp + 1, query.size()));
        // The 9 is the length of "password=", which leaves the value alone.
        if (parameter.starts_with("password=")) add(parameter.substr(9));
    }
    // Longest first, so a decoded form inside a raw one is masked whole.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return found;
}

}  // namespace

std::optional<std::string> PostgresUrlProblem(std::string_view url) {
    const auto rest = AfterScheme(url);
    if (!rest) return std::string("database: the URL must start with postgresql://");
    UrlParts parts;
    if (auto problem = Split(*rest, parts)) return problem;
    if (auto problem = CheckAddress(parts)) return problem;
    if (parts.query) {
        if (auto problem = CheckQuery(*parts.query)) return problem;
    }
    // Whatever else the library refuses: its message quotes the URL, so
    // only the fact is told.
    char* error = nullptr;
    // The copy gives the library the null-terminated text it needs. On failure it returns null and
    // may allocate a message, which has to be released with PQfreemem.
    const Options parsed(PQconninfoParse(std::string(url).c_str(), &error), &PQconninfoFree);
    if (error != nullptr) PQfreemem(error);
    if (!parsed) return std::string("database: the database URL is not valid");
    return std::nullopt;
}

std::string WithoutPassword(std::string message, std::string_view url) {
    for (const auto& password : Passwords(url)) {
        // The search goes on 3 characters later, just past the inserted "***", so a password of
        // "*" does not match its own mask again.
        for (std::size_t at = message.find(password); at != std::string::npos; at = message.find(password, at + 3)) {
            message.replace(at, password.size(), "***");
        }
    }
    return message;
}

}  // namespace game_server::detail
