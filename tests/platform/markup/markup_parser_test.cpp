/*
 * Checks how ParseMarkup turns HTML into a flat list of blocks in reading order. The table test
 * compares text: one Describe overload writes a block as a line, the other parses a page against
 * kPage and describes each resulting block. Separate tests look at the document directly for the
 * title, for extremely deep nesting and for long runs of elements that have no end tag.
 */
#include "platform/markup/markup_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::markup::BlockKind;
using platform::markup::MarkupBlock;
using platform::markup::ParseMarkup;

constexpr const char* kPage = "http://game.test/tq_mirlo/notice/index.php";

// Blocks written as "kind[level]|marker|indent|text|url" for dense tables.
std::string Describe(const MarkupBlock& b) {
    std::string kind(platform::markup::ToString(b.kind));
    // A level of zero is left out, so a first-level heading reads "heading1" and a paragraph just
    // "paragraph".
    if (b.headingLevel) kind += std::to_string(b.headingLevel);
    return kind + "|" + b.marker + "|" + std::to_string(b.indent) + "|" + b.text + "|" + b.url;
}

// Only blocks are compared, so the title in the case with a base address goes unchecked here.
std::vector<std::string> Describe(const std::string& html) {
    std::vector<std::string> out;
    for (const auto& block : ParseMarkup(html, kPage).blocks) out.push_back(Describe(block));
    return out;
}

struct Case {
    const char* name;
    // A std::string and not a C string, because one case holds a NUL byte that would end a C
    // string early. That case passes its length, 10, for the same reason.
    std::string html;
    std::vector<std::string> blocks;
};

TEST(MarkupParser, PagesBecomeBlocksInReadingOrder) {
    // Whole lists are compared, so a surplus block fails a case just as a lost one does. A link
    // ends the paragraph around it, and the text before and after it becomes two paragraphs. Only
    // the first block of a list item carries the marker: with start 7 the second item reads "8.",
    // and its further paragraph keeps indent 1 with an empty marker.
    const std::vector<Case> cases = {
        {"empty page", "", {}},
        {"only white space", "  \n\t ", {}},
        {"bare text is a paragraph", "Hello", {"paragraph||0|Hello|"}},
        {"headings keep their level",
         "<h1>Notice</h1><h3>Sub</h3><p>Body</p>",
         {"heading1||0|Notice|", "heading3||0|Sub|", "paragraph||0|Body|"}},
        {"white space collapses", "<p>  a \n\n b\t c  </p>", {"paragraph||0|a b c|"}},
        {"line breaks stay", "<p>one<br>two <br/> three</p>", {"paragraph||0|one\ntwo\nthree|"}},
        {"entities are decoded", "<p>&lt;b&gt; &amp; &eacute; &#x65E5;&#26412;</p>", {"paragraph||0|<b> & é 日本|"}},
        {"scripts and styles are ignored",
         "<style>p{color:red}</style><p>a<script>alert(1)</script>b</p><noscript>shown</noscript>",
         {"paragraph||0|ab|", "paragraph||0|shown|"}},
        {"form controls and embedded objects are ignored",
         "<p>x</p><iframe src='http://evil.test/'>in</iframe><button>b</button><textarea>t</textarea><p>y</p>",
         {"paragraph||0|x|", "paragraph||0|y|"}},
        {"unclosed tags are repaired", "<p>one<p>two<div>three", {"paragraph||0|one|", "paragraph||0|two|",
                                                                  "paragraph||0|three|"}},
        {"inline markup stays in its block", "<p>a <b>bold <i>word</i></b> here</p>", {"paragraph||0|a bold word here|"}},
        {"links are blocks of their own, resolved",
         "<p>Read <a href='detail.php?id=3'>the details</a> now.</p>",
         {"paragraph||0|Read|", "link||0|the details|http://game.test/tq_mirlo/notice/detail.php?id=3",
          "paragraph||0|now.|"}},
        {"a link without text shows its picture's alt, then its address",
         "<a href='/a'><img src='x.png' alt='Shop'></a><a href='/b'></a>",
         {"link||0|Shop|http://game.test/a", "link||0|http://game.test/b|http://game.test/b"}},
        {"a link with neither text nor a usable address is left out, a base that is no web address ignored",
         "<head><base href='http:./x'></head><a href='http://['></a><a href='b'>b</a>",
         {"link||0|b|http://game.test/tq_mirlo/notice/b"}},
        {"an anchor without href is text", "<p><a name='top'>Top</a></p>", {"paragraph||0|Top|"}},
        {"unordered lists mark and indent their items",
         "<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul>",
         {"item|•|1|one|", "item|•|1|two|", "item|•|2|inner|"}},
        {"ordered lists count from their start",
         "<ol start='7'><li>seven</li><li><p>eight</p><p>more</p></li></ol>",
         {"item|7.|1|seven|", "item|8.|1|eight|", "item||1|more|"}},
        {"a link as a list item carries the marker",
         "<ul><li><a href='https://other.test/x'>Other</a></li></ul>", {"link|•|1|Other|https://other.test/x"}},
        {"images keep alt and resolved source",
         "<p>before</p><img src='/img/a.png' alt=' A  picture '><img alt='no source'><p>after</p>",
         {"paragraph||0|before|", "image||0|A picture|http://game.test/img/a.png", "image||0|no source|",
          "paragraph||0|after|"}},
        {"base changes how addresses resolve",
         "<head><base href='http://cdn.test/root/'><title> T </title></head><a href='p.html'>p</a>",
         {"link||0|p|http://cdn.test/root/p.html"}},
        {"other schemes are kept for the receiver to judge",
         "<a href='mailto:help@game.test'>mail</a><a href='javascript:alert(1)'>js</a>",
         {"link||0|mail|mailto:help@game.test", "link||0|js|javascript:alert(1)"}},
        {"tables read row by row", "<table><tr><td>a</td><td>b</td></tr></table>",
         {"paragraph||0|a|", "paragraph||0|b|"}},
        {"a NUL byte is dropped, as browsers do", std::string("<p>a\0b</p>", 10), {"paragraph||0|ab|"}},
        {"invalid UTF-8 becomes replacement characters", "<p>\xff</p>", {"paragraph||0|\xEF\xBF\xBD|"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Describe(c.html), c.blocks) << c.name;
}

TEST(MarkupParser, TitleIsReadFromTheHead) {
    // White space is treated as in body text: the ends are trimmed, and the run of space, newline
    // and space becomes one space.
    EXPECT_EQ(ParseMarkup("<title>  Maintenance \n notice </title><p>x</p>", kPage).title, "Maintenance notice");
}

TEST(MarkupParser, HostileNestingCostsNoStack) {
    std::string html;
    // Code that recursed once for each open element could use up the call stack at this depth.
    for (int i = 0; i < 100000; ++i) html += "<div>";
    html += "deep";
    // Put in front so that one block lies at ordinary depth. It has to survive while "deep" is
    // dropped, which leaves exactly one block.
    html = "<p>top</p>" + html;
    const auto document = ParseMarkup(html, kPage);
    ASSERT_FALSE(document.blocks.empty());
    EXPECT_EQ(document.blocks.front().text, "top");
    // What lies deeper than anything a person reads is left out.
    EXPECT_EQ(document.blocks.size(), 1u);
}

TEST(MarkupParser, UnclosedVoidElementsDoNotCountAsNesting) {
    std::string html;
    // These elements never get an end tag. If each were counted as still open, the last paragraph
    // would seem to lie 6000 levels deep, and a depth limit could drop it.
    for (int i = 0; i < 2000; ++i) html += "<br><img alt=''><hr>";
    html += "<p>end</p>";
    const auto document = ParseMarkup(html, kPage);
    // Guards the call below, as back() on an empty vector is undefined.
    ASSERT_FALSE(document.blocks.empty());
    EXPECT_EQ(document.blocks.back().text, "end");
}

}  // namespace
