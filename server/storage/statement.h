#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace game_server {

namespace detail {

// What a back end's prepared statement does; Statement forwards to it.
class StatementCursor {
public:
    virtual ~StatementCursor() = default;
    virtual void Bind(int index, std::string_view text) = 0;
    virtual void Bind(int index, std::int64_t value) = 0;
    virtual void BindNull(int index) = 0;
    virtual bool Step() = 0;
    virtual std::string Text(int column) const = 0;
    virtual std::int64_t Int(int column) const = 0;
    virtual bool IsNull(int column) const = 0;
};

}  // namespace detail

// One prepared SQL statement. Parameters ("?") are bound by 1-based position,
// columns read by 0-based position; text is bound as a copy, so the bound
// values need not outlive the call.
class Statement {
public:
    explicit Statement(std::unique_ptr<detail::StatementCursor> cursor) : cursor_(std::move(cursor)) {}

    Statement& Bind(int index, std::string_view text) {
        cursor_->Bind(index, text);
        return *this;
    }
    Statement& Bind(int index, std::int64_t value) {
        cursor_->Bind(index, value);
        return *this;
    }
    Statement& BindNull(int index) {
        cursor_->BindNull(index);
        return *this;
    }

    // True while a result row is ready; false once the statement is done.
    bool Step() { return cursor_->Step(); }
    // Steps to the end, for statements without results.
    void Run() {
        while (Step()) {
        }
    }

    std::string Text(int column) const { return cursor_->Text(column); }
    std::int64_t Int(int column) const { return cursor_->Int(column); }
    bool IsNull(int column) const { return cursor_->IsNull(column); }

private:
    std::unique_ptr<detail::StatementCursor> cursor_;
};

}  // namespace game_server
