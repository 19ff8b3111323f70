// Malformed PostgreSQL URLs are told by the part that is wrong, never by a
// value: the URL carries the password.
#include "server/storage/detail/postgres_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using game_server::detail::PostgresUrlProblem;
using game_server::detail::WithoutPassword;

struct Malformed {
    const char* url;
    const char* problem;                // the message starts with it
    std::vector<std::string> secrets;  // none of these may appear in it
};

TEST(PostgresUrl, AMalformedUrlIsToldByItsPartWithoutItsValues) {
    const std::vector<Malformed> cases = {
        {"postgresql://mirlo:Secr%zzet@127.0.0.1:5432/mirlo", "database: the database URL's password is not valid percent-encoding", {"Secr", "zzet"}},
        {"postgresql://mirlo:Secr%00et@127.0.0.1/mirlo", "database: the database URL's password is not valid percent-encoding", {"Secr", "%00"}},
        {"postgresql://mirlo:Secr%2@127.0.0.1/mirlo", "database: the database URL's password is not valid percent-encoding", {"Secr"}},
        {"postgresql://mirlo:Secr@t@127.0.0.1/mirlo", "database: the database URL's host holds an \"@\"", {"Secr", "t@127"}},
        {"postgresql://mirlo:Secr/et@127.0.0.1/mirlo", "database: the database URL's port is not a number", {"Secr", "et@"}},
        {"postgresql://mirlo:1234/5678@127.0.0.1/mirlo", "database: the database URL's database name holds an \"@\" or a \"/\"", {"1234", "5678"}},
        {"postgresql://Us%zzer:Secr3t@127.0.0.1/mirlo", "database: the database URL's user name is not valid percent-encoding", {"Secr3t", "Us%zzer"}},
        {"postgresql://mirlo:Secr3t@127.0.%zz/mirlo", "database: the database URL's host is not valid percent-encoding", {"Secr3t"}},
        {"postgresql://mirlo:Secr3t@127.0.0.1/mi%zzrlo", "database: the database URL's database name is not valid percent-encoding", {"Secr3t"}},
        {"postgresql://mirlo:Secr3t@[::1/mirlo", "database: the database URL's host has a \"[\" without its \"]\"", {"Secr3t"}},
        {"postgresql://mirlo:Secr3t@[]/mirlo", "database: the database URL's host is an empty \"[]\"", {"Secr3t"}},
        {"postgresql://mirlo:Secr3t@[::1]x/mirlo", "database: the database URL's host has something other than", {"Secr3t"}},
        {"postgresql://127.0.0.1/mirlo?password=Secr%zzet", "database: the database URL's parameter \"password\" is not valid percent-encoding", {"Secr", "zzet"}},
        {"postgresql://127.0.0.1/mirlo?user=mirlo&Secr3t", "database: the database URL's query has a parameter without \"=\"", {"Secr3t"}},
        {"postgresql://127.0.0.1/mirlo?password=Secr=3t", "database: the database URL's query has a parameter with two \"=\"", {"Secr", "3t"}},
        {"postgresql://127.0.0.1/mirlo?Secr3t=1", "database: the database URL's query has a parameter that is not a PostgreSQL connection setting", {"Secr3t"}},
        {"postgresql://127.0.0.1/mirlo?Se%zzt=1", "database: the database URL's query has a parameter name that is not valid percent-encoding", {"Se%zzt"}},
        {"mysql://mirlo:Secr3t@127.0.0.1/mirlo", "database: the URL must start with postgresql://", {"Secr3t", "mysql"}},
    };
    for (const auto& c : cases) {
        const auto problem = PostgresUrlProblem(c.url);
        ASSERT_TRUE(problem) << c.url;
        EXPECT_TRUE(problem->starts_with(c.problem)) << c.url << " -> " << *problem;
        for (const auto& secret : c.secrets) EXPECT_EQ(problem->find(secret), std::string::npos) << c.url << " -> " << *problem;
    }
}

TEST(PostgresUrl, UrlsTheClientLibraryTakesHaveNoProblem) {
    for (const char* url : {
             "postgresql://postgres@127.0.0.1:5432/postgres",
             "postgres://mirlo:p%40ss%2Fw%25rd@127.0.0.1/mirlo",
             "postgresql://mirlo:pa:ss@127.0.0.1/mirlo",
             "postgresql://mirlo@[::1]:5432/mirlo?sslmode=disable&connect_timeout=5",
             "postgresql://h1:5432,h2:5433/mirlo?target_session_attrs=read-write",
             "postgresql://",
             "postgresql:///mirlo?host=%2Ftmp",
             "postgresql://127.0.0.1/mirlo?ssl=true",
             "postgresql://127.0.0.1?password=Secr3t",
         }) {
        const auto problem = PostgresUrlProblem(url);
        EXPECT_FALSE(problem) << url << " -> " << problem.value_or("");
    }
}

TEST(PostgresUrl, WhatTheLibrarySaysOfAConnectionHasThePasswordMasked) {
    struct Case {
        const char* url;
        const char* message;
        const char* masked;
    };
    for (const Case& c : {
             Case{"postgresql://mirlo:Se%2Fcr3t@db.example/mirlo", "host \"Se/cr3t\" and Se%2Fcr3t", "host \"***\" and ***"},
             Case{"postgresql://db.example/mirlo?password=Secr3t", "failed for Secr3t.", "failed for ***."},
             Case{"postgresql://mirlo@db.example/mirlo", "user \"mirlo\" failed", "user \"mirlo\" failed"},
         }) {
        EXPECT_EQ(WithoutPassword(c.message, c.url), c.masked) << c.url;
    }
}

}  // namespace
