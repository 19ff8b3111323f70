/*
 * Turns HTML into a flat list of blocks by walking the tree that Gumbo builds. ParseMarkup first
 * shortens the input by size and nesting, then reads the title and base address from the head, and
 * only then visits the body, because links and images are resolved against that base as they are
 * met. Running text gathers in a buffer until an element boundary flushes it into a block, which
 * takes its kind and marker from the current context and its indent from the open lists. Links and
 * images become blocks of their own and cut the surrounding text in two.
 */
#include "platform/markup/markup_parser.h"

#include <gumbo.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/markup/detail/url_resolution.h"

namespace platform::markup {

std::string_view ToString(BlockKind kind) {
    switch (kind) {
    case BlockKind::Heading: return "heading";
    case BlockKind::Paragraph: return "paragraph";
    case BlockKind::ListItem: return "item";
    case BlockKind::Link: return "link";
    case BlockKind::Image: return "image";
    }
    // Reached only by a value that is none of the enumerators; it then reads as plain text.
    return "paragraph";
}

namespace {

// The walk's own bound on recursion; the nesting bound keeps trees shallower.
constexpr int kMaxDepth = kMaxNesting + 64;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsVoidElement(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                                 "link", "meta", "param", "source", "track", "wbr", "keygen"};
    for (std::string_view v : kVoid) {
        if (v.size() != name.size()) continue;
        bool same = true;
        // Setting bit 0x20 lowers ASCII letters and leaves digits as they are, so "BR" matches
        // "br".
        for (std::size_t i = 0; i < v.size() && same; ++i) same = (name[i] | 0x20) == v[i];
        if (same) return true;
    }
    return false;
}

// The length of the longest prefix of `html` in which start tags (less end
// tags) never nest deeper than kMaxNesting. It counts too many rather than
// too few (an unclosed <p> counts as open), which only shortens hostile or
// very sloppy pages.
std::size_t NestingBoundedLength(std::string_view html) {
    int depth = 0;
    // Stopping one short of the end keeps the look at the next character inside the text.
    for (std::size_t i = 0; i + 1 < html.size(); ++i) {
        if (html[i] != '<') continue;
        if (html[i + 1] == '/') {
            if (depth > 0) --depth;
            continue;
        }
        if (!IsAsciiLetter(html[i + 1])) continue;
        std::size_t end = i + 1;
        while (end < html.size() && (IsAsciiLetter(html[end]) || (html[end] >= '0' && html[end] <= '9'))) ++end;
        // Void elements have no end tag, so counting them would let a long page of <br> or <img>
        // reach the bound without nesting at all.
        if (IsVoidElement(html.substr(i + 1, end - i - 1))) continue;
        // Returns the position of the '<', so the tag that would be number 513 on the stack is cut
        // off whole along with everything after it.
        if (++depth > kMaxNesting) return i;
    }
    return html.size();
}

// Gumbo's tree has to be freed by its own call, with the same options it was parsed with.
struct OutputDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// Null means the attribute is absent. The string belongs to the Gumbo tree, so callers copy what
// they keep before the output is destroyed.
const char* Attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute ? attribute->value : nullptr;
}

// Elements dropped with everything inside them, both in the walk and when a link's text is
// gathered. The head is among them, which is why ReadHead fetches the title and base separately.
bool IsSkipped(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_HEAD:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET:
    case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_CANVAS: case GUMBO_TAG_AUDIO: case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_INPUT: case GUMBO_TAG_SELECT: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_FRAMESET: case GUMBO_TAG_FRAME: case GUMBO_TAG_NOFRAMES:
        return true;
    default:
        return false;
    }
}

// Elements that end the running text on both sides. A tag that is neither listed here nor handled
// earlier in visitElement counts as inline and its text joins its neighbours.
bool IsBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_NAV: case GUMBO_TAG_MAIN: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE: case GUMBO_TAG_TABLE: case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FORM: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_HR: case GUMBO_TAG_CENTER: case GUMBO_TAG_BODY: case GUMBO_TAG_HTML: case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_DETAILS: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_LEGEND:
        return true;
    default:
        return false;
    }
}

// Zero doubles as "not a heading", which visitElement uses directly as its condition.
int HeadingLevel(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
    }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Collapses white space the way a page's flowing text shows it: runs become
// one space, "\n" (a <br>) stays and swallows the spaces around it, both ends trimmed.
std::string Collapse(std::string_view raw) {
    std::string out;
    bool pendingSpace = false;
    for (char c : raw) {
        if (c == '\n') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += '\n';
            pendingSpace = false;
        } else if (IsSpace(c)) {
            // A space is only remembered here and written once a visible character follows, so
            // spaces at the start, at the end and next to a "\n" vanish: " a  b \n c " becomes "a
            // b\nc".
            pendingSpace = true;
        } else {
            if (pendingSpace && !out.empty() && out.back() != '\n') out += ' ';
            pendingSpace = false;
            out += c;
        }
    }
    // Only "\n" needs skipping at the front, since no space is ever written first or right after a
    // line break. Line breaks between words stay, even several in a row.
    std::size_t begin = 0;
    while (begin < out.size() && out[begin] == '\n') ++begin;
    std::size_t end = out.size();
    while (end > begin && (out[end - 1] == '\n' || out[end - 1] == ' ')) --end;
    return out.substr(begin, end - begin);
}

// One open list; `next` is the number its next item gets and matters only when the list is
// ordered.
struct ListLevel {
    bool ordered = false;
    long next = 1;
};

// Holds the state of one walk over one page. ReadHead must come before Visit, since addresses are
// resolved during the walk, and Take comes last, since it moves the document out.
class Walker {
public:
    explicit Walker(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}

    MarkupDocument Take() {
        // Text still waiting after the walk becomes the last block.
        flush();
        return std::move(document_);
    }

    void Visit(const GumboNode& node, int depth) {
        // Whatever lies below the bound is left out without an error; the rest of the page is
        // still read.
        if (depth > kMaxDepth) return;
        switch (node.type) {
        case GUMBO_NODE_TEXT: case GUMBO_NODE_WHITESPACE: case GUMBO_NODE_CDATA:
            // A <br> arrives as "\n" in the buffer; the page's own line breaks are plain spaces.
            for (const char* p = node.v.text.text; *p; ++p) buffer_ += (*p == '\n' ? ' ' : *p);
            return;
        case GUMBO_NODE_DOCUMENT:
            visitChildren(node.v.document.children, depth);
            return;
        case GUMBO_NODE_ELEMENT: case GUMBO_NODE_TEMPLATE:
            visitElement(node, depth);
            return;
        case GUMBO_NODE_COMMENT:
            return;
        }
    }

    void ReadHead(const GumboNode& root) {
        // <title> and <base> live in <head>, which is otherwise not shown.
        if (root.type != GUMBO_NODE_ELEMENT) return;
        for (unsigned i = 0; i < root.v.element.children.length; ++i) {
            const auto& head = *static_cast<const GumboNode*>(root.v.element.children.data[i]);
            if (head.type != GUMBO_NODE_ELEMENT || head.v.element.tag != GUMBO_TAG_HEAD) continue;
            for (unsigned j = 0; j < head.v.element.children.length; ++j) {
                const auto& child = *static_cast<const GumboNode*>(head.v.element.children.data[j]);
                if (child.type != GUMBO_NODE_ELEMENT) continue;
                // A later <title> replaces an earlier one. TextOf starts at the title itself, so
                // the skipped head above it does not matter.
                if (child.v.element.tag == GUMBO_TAG_TITLE) document_.title = Collapse(TextOf(child, 0));
                if (child.v.element.tag == GUMBO_TAG_BASE && !baseSeen_) {
                    if (const char* href = Attribute(child.v.element, "href")) {
                        // Only a web address can be a base; anything else would leave
                        // every later address unresolvable.
                        const std::string resolved = detail::ResolveUrl(baseUrl_, href);
                        if (detail::IsWebUrl(resolved)) baseUrl_ = resolved;
                        // The first <base> with an href settles the matter even when its address
                        // is refused; later ones are ignored and the page's own address stays in
                        // use.
                        baseSeen_ = true;
                    }
                }
            }
        }
    }

private:
    void visitChildren(const GumboVector& children, int depth) {
        for (unsigned i = 0; i < children.length; ++i) Visit(*static_cast<const GumboNode*>(children.data[i]), depth + 1);
    }

    void visitElement(const GumboNode& node, int depth) {
        const GumboElement& element = node.v.element;
        const GumboTag tag = element.tag;
        if (IsSkipped(tag)) return;
        if (tag == GUMBO_TAG_BR) {
            buffer_ += '\n';
            return;
        }
        if (tag == GUMBO_TAG_IMG) {
            // Text before the picture has to become a block first, or it would end up behind the
            // picture in reading order.
            flush();
            const char* src = Attribute(element, "src");
            const char* alt = Attribute(element, "alt");
            MarkupBlock image;
            image.kind = BlockKind::Image;
            image.text = Collapse(alt ? alt : "");
            // Without a src the url stays empty and the block is still emitted, so its alt text
            // can be shown.
            if (src) image.url = resolve(src);
            image.indent = listDepth();
            emit(std::move(image));
            return;
        }
        if (tag == GUMBO_TAG_A) {
            // An <a> without an href is no link and falls through to the inline case at the end,
            // so its text joins the running text.
            if (const char* href = Attribute(element, "href")) {
                flush();
                // The whole content is flattened into one text without visiting the children, so
                // headings or pictures inside a link make no blocks of their own. If there is no
                // text, the first picture's alt text is used, then the address.
                std::string text = Collapse(TextOf(node, depth));
                if (text.empty()) text = ImageAltIn(node, depth);
                const std::string url = resolve(href);
                if (text.empty()) text = url;
                // Nothing to show and nowhere to go: not worth an object.
                if (text.empty()) return;
                MarkupBlock link;
                link.kind = BlockKind::Link;
                link.text = std::move(text);
                link.url = url;
                link.indent = listDepth();
                emit(std::move(link));
                return;
            }
        }
        if (const int level = HeadingLevel(tag)) {
            flush();
            const Context saved = context_;
            // The heading inherits a marker not yet shown, so in <li><h3>A</h3>B</li> the bullet
            // goes to A.
            context_ = Context{BlockKind::Heading, level, context_.marker};
            visitChildren(element.children, depth);
            flush();
            // Kind and level come back from the saved context, but the marker is taken from the
            // current one: if the heading has used it, restoring the saved copy would show the
            // bullet again at B.
            context_ = Context{saved.kind, saved.headingLevel, context_.marker};
            return;
        }
        if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_MENU) {
            // Indent is read from the number of open lists when a block is emitted. Flushing
            // before the push gives earlier text the outer depth, and flushing before the pop
            // gives the list's last text the inner depth.
            flush();
            ListLevel level{.ordered = tag == GUMBO_TAG_OL};
            if (const char* start = Attribute(element, "start"); start && level.ordered) level.next = ParseStart(start);
            lists_.push_back(level);
            visitChildren(element.children, depth);
            flush();
            lists_.pop_back();
            return;
        }
        if (tag == GUMBO_TAG_LI) {
            flush();
            const Context saved = context_;
            // nextMarker advances the count of an ordered list, so it is called exactly once per
            // item, even for an item that turns out empty.
            context_ = Context{BlockKind::ListItem, 0, nextMarker()};
            visitChildren(element.children, depth);
            flush();
            // Brings back the whole outer context, including the marker of an enclosing item that
            // has shown nothing yet.
            context_ = saved;
            return;
        }
        if (IsBlock(tag)) {
            // Flushing on both sides keeps the block's text apart from what stands before and
            // after it.
            flush();
            visitChildren(element.children, depth);
            flush();
            return;
        }
        visitChildren(element.children, depth);  // inline: span, b, em, code...
    }

    // Reads leading digits only: "12abc" gives 12, while "-3" and an empty text give 1. No digit
    // is added once the value reaches a million, so the result stays at or below 9,999,999 and
    // cannot overflow.
    static long ParseStart(const char* text) {
        long value = 0;
        bool any = false;
        for (const char* p = text; *p >= '0' && *p <= '9' && value < 1'000'000; ++p) {
            value = value * 10 + (*p - '0');
            any = true;
        }
        return any ? value : 1;
    }

    std::string nextMarker() {
        // An <li> outside any list still gets a bullet.
        if (lists_.empty()) return "•";
        ListLevel& level = lists_.back();
        if (!level.ordered) return "•";
        // The number is used before it is raised: with start="3" the items read "3.", "4." and so
        // on.
        return std::to_string(level.next++) + ".";
    }

    int listDepth() const { return static_cast<int>(lists_.size()); }

    std::string resolve(const char* reference) const { return detail::ResolveUrl(baseUrl_, reference); }

    // Gathers text beside the walk, leaving buffer_ and context_ alone. The result is raw; callers
    // run it through Collapse.
    static std::string TextOf(const GumboNode& node, int depth) {
        std::string text;
        appendText(node, depth, text);
        return text;
    }

    static void appendText(const GumboNode& node, int depth, std::string& text) {
        if (depth > kMaxDepth) return;
        if (node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE || node.type == GUMBO_NODE_CDATA) {
            // The same rule as in Visit: line breaks of the source become spaces, so that a "\n"
            // in the text can only come from a <br>.
            for (const char* p = node.v.text.text; *p; ++p) text += (*p == '\n' ? ' ' : *p);
            return;
        }
        if (node.type != GUMBO_NODE_ELEMENT && node.type != GUMBO_NODE_TEMPLATE) return;
        if (IsSkipped(node.v.element.tag)) return;
        if (node.v.element.tag == GUMBO_TAG_BR) {
            text += '\n';
            return;
        }
        const GumboVector& children = node.v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            appendText(*static_cast<const GumboNode*>(children.data[i]), depth + 1, text);
    }

    // Searches depth first in page order and returns the first alt text that is not blank, or an
    // empty string.
    static std::string ImageAltIn(const GumboNode& node, int depth) {
        if (depth > kMaxDepth || node.type != GUMBO_NODE_ELEMENT) return {};
        if (node.v.element.tag == GUMBO_TAG_IMG) {
            const char* alt = Attribute(node.v.element, "alt");
            return Collapse(alt ? alt : "");
        }
        const GumboVector& children = node.v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            std::string alt = ImageAltIn(*static_cast<const GumboNode*>(children.data[i]), depth + 1);
            if (!alt.empty()) return alt;
        }
        return {};
    }

    // Turns the gathered text into one block. Blank text emits nothing and leaves the marker
    // waiting, so white space between <li> and its first child does not use up the bullet.
    void flush() {
        std::string text = Collapse(buffer_);
        buffer_.clear();
        if (text.empty()) return;
        MarkupBlock block;
        block.kind = context_.kind;
        block.headingLevel = context_.headingLevel;
        block.text = std::move(text);
        block.marker = context_.marker;
        block.indent = listDepth();
        emit(std::move(block));
    }

    void emit(MarkupBlock block) {
        // A text block already carries its copy of the marker from flush, so here the context only
        // forgets it. Links and images are built without one and take it over in the other branch.
        if (block.kind != BlockKind::Link && block.kind != BlockKind::Image) {
            // Only an item's first block shows its marker.
            context_.marker.clear();
        } else if (!context_.marker.empty()) {
            block.marker = std::move(context_.marker);
            // A moved-from string has no guaranteed content, so it is emptied explicitly.
            context_.marker.clear();
        }
        document_.blocks.push_back(std::move(block));
    }

    // What the next flushed text becomes. The marker is emptied by the first block that is
    // emitted, whatever its kind.
    struct Context {
        BlockKind kind = BlockKind::Paragraph;
        int headingLevel = 0;
        std::string marker;
    };

    // Starts as the page's address and changes at most once, in ReadHead.
    std::string baseUrl_;
    bool baseSeen_ = false;
    MarkupDocument document_;
    std::string buffer_;
    Context context_;
    // Open lists, innermost last; their number is the indent of new blocks.
    std::vector<ListLevel> lists_;
};

}  // namespace

MarkupDocument ParseMarkup(std::string_view html, std::string_view pageUrl) {
    if (html.size() > kMaxPageBytes) html = html.substr(0, kMaxPageBytes);
    // Done before parsing, because the bound is there to limit the parser's work as well as the
    // walk's.
    html = html.substr(0, NestingBoundedLength(html));
    std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    // Without a tree the result is an empty document, with no title and no blocks.
    if (!output) return {};
    Walker walker{std::string(pageUrl)};
    walker.ReadHead(*output->root);
    walker.Visit(*output->root, 0);
    return walker.Take();
}

}  // namespace platform::markup
