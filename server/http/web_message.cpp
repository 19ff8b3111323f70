/*
 * Gives requests and responses their header and parameter access over multimaps, where one name
 * can hold several values. A lookup of a missing value yields an empty string, so only the has_
 * methods tell missing from empty. The two body setters exclude each other: each drops what the
 * other had set and replaces the Content-Type.
 */
#include "server/http/web_message.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace game_server::web {

namespace {

// tolower is undefined for negative values other than EOF, so the char goes through unsigned char
// first.
unsigned char Lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

template <class Map>
std::string Nth(const Map& map, const std::string& key, std::size_t index) {
    // A multimap keeps equal keys in insertion order, so index 0 is the value added first.
    const auto [begin, end] = map.equal_range(key);
    if (static_cast<std::size_t>(std::distance(begin, end)) <= index) return {};
    return std::next(begin, static_cast<std::ptrdiff_t>(index))->second;
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

bool Request::has_header(const std::string& name) const { return headers.contains(name); }

std::string Request::get_header_value(const std::string& name, std::size_t index) const {
    return Nth(headers, name, index);
}

bool Request::has_param(const std::string& name) const { return params.contains(name); }

std::string Request::get_param_value(const std::string& name, std::size_t index) const {
    return Nth(params, name, index);
}

bool Response::has_header(const std::string& name) const { return headers.contains(name); }

std::string Response::get_header_value(const std::string& name, std::size_t index) const {
    return Nth(headers, name, index);
}

void Response::set_header(const std::string& name, const std::string& value) {
    // emplace alone would add a second value beside the old; erase drops all of them, whatever
    // their case.
    headers.erase(name);
    headers.emplace(name, value);
}

void Response::set_content(const std::string& content, const std::string& contentType) {
    body = content;
    bodySource.reset();
    set_header("Content-Type", contentType);
}

void Response::set_content_source(std::shared_ptr<BodySource> source, const std::string& contentType) {
    body.clear();
    bodySource = std::move(source);
    set_header("Content-Type", contentType);
}

}  // namespace game_server::web
