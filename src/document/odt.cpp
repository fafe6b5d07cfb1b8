// OpenDocument text: content.xml with the automatic and common styles of content.xml and
// styles.xml. Formatting follows the style's parent chain down from the default
// paragraph style; relative font sizes (percent) scale the inherited size.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "document/readers.h"
#include "document/xml.h"
#include "support/text.h"

namespace varnolt::document {

namespace {

// Thrown by Count and caught in Read. It is kept apart from DepthError because the two end in
// different messages for the user.
class SizeError {};

// The property nodes are handles into styles_ and content_, so an entry is usable only while those
// documents live. Nothing is evaluated here: parent is just a name, which Chain looks up within
// the same family.
struct OdtStyle {
    std::string family;
    std::string parent;
    pugi::xml_node textProps;
    pugi::xml_node paragraphProps;
    pugi::xml_node cellProps;
    bool automatic = false;
};

// The initial values matter: a list whose style is unknown, or whose style leaves out a level,
// gets this plain bullet.
struct ListLevelStyle {
    bool bullet = true;
    std::string bulletChar = "\u2022";
    std::string format = "1";
    std::string prefix;
    std::string suffix;
    int start = 1;
};

// Serves one Read call. Styles are gathered first, then one recursive walk over the body fills
// doc_, with the list, white space and picture state carried in members between the calls.
class OdtReader {
public:
    OdtReader(DocumentZip& zip, Document& doc, const ReadLimits& limits)
        : zip_(zip), doc_(doc), limits_(limits) {}

    // The order is fixed: styles.xml, which may be absent, then content.xml, then the body. Both
    // style passes must finish before BlockContent, because ParagraphProps caches what it resolves
    // and would keep a result made from half the styles. On false, doc_ may already hold some
    // blocks and pictures.
    bool Read(std::string& why) {
        std::string text;
        if (zip_.Has("styles.xml")) {
            if (!zip_.Read("styles.xml", text, why) ||
                !ParseXmlPart(text, styles_, "styles.xml", why)) {
                return false;
            }
            CollectStyles(styles_.document_element(), false);
        }
        if (!zip_.Read("content.xml", text, why) ||
            !ParseXmlPart(text, content_, "content.xml", why)) {
            return false;
        }
        // The raw XML is dropped before the blocks are built, to hold less memory during the walk.
        text.clear();
        text.shrink_to_fit();
        CollectStyles(content_.document_element(), true);
        const pugi::xml_node body = Child(Child(content_.document_element(), "body"), "text");
        if (!body) {
            why = "В документе нет текста (часть content.xml без тела документа).";
            return false;
        }
        // The recursive readers have no error result of their own. They throw from whatever depth
        // they have reached, and both kinds of exception become a message here, so neither leaves
        // this method.
        try {
            BlockContent(body, doc_.blocks, 0, 0, 0);
        } catch (const DepthError&) {
            why = TooDeepText(depthLimit_);
            return false;
        } catch (const SizeError&) {
            why = "Таблицы документа слишком велики (более " + std::to_string(limits_.maxCells) +
                  " ячеек): файл не открыт.";
            return false;
        }
        // Frame records a failed picture instead of throwing, so the failure surfaces after the
        // whole body has been walked. It still rejects the document, and if several parts failed,
        // the reason of the last one is reported.
        if (pictureError_) {
            why = pictureWhy_;
            return false;
        }
        return true;
    }

private:
    // Called once per part, styles.xml first. A paragraph, text or cell style from the automatic
    // section of content.xml replaces an earlier entry with the same key, while a common style is
    // stored only if the key is still free. List styles and font faces follow a simpler rule: the
    // last definition wins.
    void CollectStyles(pugi::xml_node root, bool automaticPart) {
        for (pugi::xml_node section : root.children()) {
            if (Is(section, "font-face-decls")) {
                for (pugi::xml_node face : section.children()) {
                    if (!Is(face, "font-face")) continue;
                    std::string family = AttrText(face, "font-family");
                    // The value may carry CSS quotes, as in 'Times New Roman'. They are stripped
                    // so that fontFaces_ holds the bare name.
                    family.erase(std::remove(family.begin(), family.end(), '\''), family.end());
                    fontFaces_[AttrText(face, "name")] = family;
                }
                continue;
            }
            const bool automatic = Is(section, "automatic-styles");
            if (!automatic && !Is(section, "styles")) continue;
            for (pugi::xml_node s : section.children()) {
                if (Is(s, "default-style") && AttrText(s, "family") == "paragraph") {
                    // Only the default style of the paragraph family is used. It is the base for
                    // ParagraphProps, applied before any named style.
                    defaultText_ = Child(s, "text-properties");
                } else if (Is(s, "style")) {
                    OdtStyle style;
                    style.family = AttrText(s, "family");
                    style.parent = AttrText(s, "parent-style-name");
                    style.textProps = Child(s, "text-properties");
                    style.paragraphProps = Child(s, "paragraph-properties");
                    style.cellProps = Child(s, "table-cell-properties");
                    style.automatic = automatic && automaticPart;
                    // Families have separate name spaces, so the key joins both: "paragraph:P1"
                    // and "text:P1" are different styles.
                    const std::string key = style.family + ":" + AttrText(s, "name");
                    // Automatic styles of the content part win over the same name elsewhere.
                    if (style.automatic || !styleMap_.count(key)) styleMap_[key] = style;
                } else if (Is(s, "list-style")) {
                    // Levels that the style does not describe keep the ListLevelStyle defaults.
                    std::array<ListLevelStyle, 10> levels;
                    for (pugi::xml_node l : s.children()) {
                        // Levels are numbered from 1 in the XML and from 0 in the array: level 3
                        // goes to levels[2]. A missing attribute reads as 0 and is skipped by the
                        // range check.
                        const int level = Attr(l, "level").as_int(0);
                        if (level < 1 || level > 10) continue;
                        ListLevelStyle& def = levels[static_cast<std::size_t>(level - 1)];
                        if (Is(l, "list-level-style-number")) {
                            def.bullet = false;
                            def.format = AttrText(l, "num-format");
                            def.prefix = AttrText(l, "num-prefix");
                            def.suffix = AttrText(l, "num-suffix");
                            def.start = Attr(l, "start-value").as_int(1);
                        } else if (Is(l, "list-level-style-bullet")) {
                            def.bullet = true;
                            def.bulletChar = BulletText(AttrText(l, "bullet-char"));
                        }
                    }
                    listStyles_[AttrText(s, "name")] = levels;
                }
            }
        }
    }

    // Returns the style and its ancestors, root first, so that callers apply them in order and the
    // nearest style has the last word. If A has parent B and B has parent C, the result is C, B,
    // A. The walk ends at an empty or unknown name, at 64 entries, or at a name already seen, so a
    // loop A, B, A gives B, A. The pointers lead into styleMap_, which must not change while they
    // are in use.
    std::vector<const OdtStyle*> Chain(const std::string& family, const std::string& name) const {
        std::vector<const OdtStyle*> chain;
        std::set<std::string> seen;
        std::string current = name;
        while (!current.empty() && chain.size() < 64 && seen.insert(current).second) {
            const auto it = styleMap_.find(family + ":" + current);
            if (it == styleMap_.end()) break;
            chain.insert(chain.begin(), &it->second);
            current = it->second.parent;
        }
        return chain;
    }

    // Lays one style over what is already in style and hidden. An absent attribute leaves the
    // inherited value alone, which is why callers go through Chain from the root down. An empty
    // node changes nothing.
    void ApplyText(pugi::xml_node props, RunStyle& style, bool& hidden) const {
        if (!props) return;
        if (const pugi::xml_attribute size = Attr(props, "font-size")) {
            const std::string value = TrimText(size.value());
            // A percentage scales the inherited size, so the order of application matters: 12 pt
            // with 150% gives 18, and a child with 50% then gives 9. A length replaces the size
            // outright, and a value that is not positive is ignored.
            if (!value.empty() && value.back() == '%') {
                const double percent = LeadingNumber(value);
                if (std::isfinite(percent) && percent > 0) style.sizePt *= percent / 100.0;
            } else {
                const double points = LengthToPoints(value);
                if (points > 0) style.sizePt = points;
            }
            // The bounds are applied after each step, so a long chain of percentages cannot drive
            // the size to zero or to infinity.
            style.sizePt = std::clamp(style.sizePt, 1.0, 1638.0);
        }
        if (const pugi::xml_attribute font = Attr(props, "font-name")) {
            const auto it = fontFaces_.find(font.value());
            // A name without a font-face declaration is taken as the family name itself.
            style.fontFamily = it != fontFaces_.end() ? it->second : std::string(font.value());
        }
        // Read after font-name on purpose of order: when a style has both attributes, font-family
        // wins.
        if (const pugi::xml_attribute family = Attr(props, "font-family")) {
            std::string value = family.value();
            value.erase(std::remove(value.begin(), value.end(), '\''), value.end());
            style.fontFamily = value;
        }
        if (const pugi::xml_attribute weight = Attr(props, "font-weight")) {
            const std::string value = weight.value();
            // Accepts the word or a number: "700" is bold, while "400" is not. For "normal" atoi
            // returns 0, which also means not bold.
            style.bold = value == "bold" || std::atoi(value.c_str()) >= 600;
        }
        if (const pugi::xml_attribute italic = Attr(props, "font-style")) {
            const std::string value = italic.value();
            style.italic = value == "italic" || value == "oblique";
        }
        if (const pugi::xml_attribute underline = Attr(props, "text-underline-style")) {
            // Any line style other than "none" counts as underlined, because RunStyle has just a
            // flag. The strike attribute below is treated the same way.
            style.underline = std::string_view(underline.value()) != "none";
        }
        if (const pugi::xml_attribute strike = Attr(props, "text-line-through-style")) {
            style.strike = std::string_view(strike.value()) != "none";
        }
        if (const pugi::xml_attribute color = Attr(props, "color"))
            style.color = HexColor(color.value());
        if (const pugi::xml_attribute position = Attr(props, "text-position")) {
            const std::string value = position.value();
            // The value may be a word or an offset followed by a size, so only its beginning is
            // compared: "super 58%" gives 1, "sub 58%" and "-33% 58%" give 2.
            style.verticalAlign = value.rfind("super", 0) == 0                             ? 1
                                  : value.rfind("sub", 0) == 0 || value.rfind("-", 0) == 0 ? 2
                                                                                           : 0;
        }
        if (const pugi::xml_attribute display = Attr(props, "display")) {
            // A style can also undo hiding: a value other than "none" makes the text visible again
            // under a hidden parent.
            hidden = std::string_view(display.value()) == "none";
        }
    }

    // Carries hidden next to the visible formatting, so that it is inherited through spans like
    // the rest. Hidden text never becomes an Inline, hence RunStyle need not know about it.
    struct Props {
        RunStyle style;
        bool hidden = false;
    };

    // Starts at 12 pt, applies the default paragraph style, then the chain: a default of 10 pt
    // under a style of 150% gives 15. An unknown or empty name yields just the default. Results
    // are cached by name, and the returned reference stays valid as the cache grows, because an
    // unordered_map does not move its elements when it rehashes.
    const Props& ParagraphProps(const std::string& name) {
        auto it = paragraphProps_.find(name);
        if (it != paragraphProps_.end()) return it->second;
        Props props;
        props.style.sizePt = 12.0;
        ApplyText(defaultText_, props.style, props.hidden);
        for (const OdtStyle* s : Chain("paragraph", name))
            ApplyText(s->textProps, props.style, props.hidden);
        return paragraphProps_.emplace(name, props).first->second;
    }

    // Guards the recursion against stack exhaustion, so a new recursive method has to call it too.
    // A depth equal to the limit still passes. The limit that was hit is stored because Read puts
    // it in the message, and table nesting has a limit of its own.
    void Enter(int depth) {
        if (depth > limits_.maxElementDepth) {
            depthLimit_ = limits_.maxElementDepth;
            throw DepthError();
        }
    }

    // Turns the children of a body, section, list item or table cell into blocks, in document
    // order. Elements not named in the branches below are dropped with their content, and so is
    // loose text between blocks.
    void BlockContent(pugi::xml_node parent, std::vector<Block>& blocks, int depth, int tableDepth,
                      int listLevel) {
        Enter(depth);
        for (pugi::xml_node n : parent.children()) {
            if (n.type() != pugi::node_element) continue;
            const std::string_view name = LocalName(n.name());
            if (name == "p" || name == "h") {
                Block block;
                ReadParagraph(n, block.paragraph, depth + 1);
                // List leaves the label here for the first paragraph of the item, and taking it
                // clears it, so further paragraphs of the item get none. The indents from the
                // paragraph style are replaced by a hanging one: at level 0 the margin is 18 pt
                // and the first line goes back by 18, at level 1 the margin is 36. This must come
                // after ReadParagraph, which sets both fields and markStyle.
                if (pendingLabel_) {
                    block.paragraph.listLabel = *pendingLabel_;
                    block.paragraph.labelStyle = block.paragraph.markStyle;
                    block.paragraph.indentPt = 18.0 * (listLevel + 1);
                    block.paragraph.firstLinePt = -18.0;
                    pendingLabel_.reset();
                }
                blocks.push_back(std::move(block));
            } else if (name == "list") {
                // The level grows only when a list lies inside another one. A top-level list gets
                // 0, a list inside its item gets 1.
                List(n, blocks, depth + 1, tableDepth, listLevel + (inList_ ? 1 : 0));
            } else if (name == "table") {
                // Checked before the table is read. With a limit of 2, a table inside a table
                // passes and a third one inside that throws.
                if (tableDepth >= limits_.maxTableDepth) {
                    depthLimit_ = limits_.maxTableDepth;
                    throw DepthError();
                }
                Block block;
                block.table = ReadTable(n, depth + 1, tableDepth + 1);
                blocks.push_back(std::move(block));
            } else if (name == "section" || name == "index-body" || name == "table-of-content" ||
                       name == "alphabetical-index" || name == "illustration-index" ||
                       name == "table-index" || name == "user-index" || name == "bibliography") {
                // Sections and indexes are mere wrappers: their blocks join the same list, and the
                // list level and table depth stay as they are.
                BlockContent(n, blocks, depth + 1, tableDepth, listLevel);
            }
        }
    }

    // Sets the list state for its items and puts the outer state back at the end, so text after a
    // nested list carries on with the outer style. An exception skips the restoring, which does no
    // harm since it ends the whole read.
    void List(pugi::xml_node list, std::vector<Block>& blocks, int depth, int tableDepth,
              int level) {
        Enter(depth);
        std::string styleName = AttrText(list, "style-name");
        // A nested list without a style name goes on with the style of the list around it, and
        // picks the definition for its own deeper level there.
        if (styleName.empty()) styleName = currentListStyle_;
        const std::string outerStyle = currentListStyle_;
        const bool outerInList = inList_;
        currentListStyle_ = styleName;
        inList_ = true;
        const auto levels = listStyles_.find(styleName);
        // Styles describe ten levels. Deeper lists reuse the tenth.
        const std::size_t index = static_cast<std::size_t>(std::min(level, 9));
        ListLevelStyle def;
        if (levels != listStyles_.end()) def = levels->second[index];
        // One below the first number, because the counter is raised before each label: a start of
        // 3 gives 2 here and 3 on the first item.
        int counter = def.start - 1;
        for (pugi::xml_node item : list.children()) {
            if (!Is(item, "list-item") && !Is(item, "list-header")) continue;
            if (Is(item, "list-item")) {
                const int startValue = Attr(item, "start-value").as_int(0);
                // An item can restart the numbering. A start-value of 5 sets the counter to 4, and
                // the next line makes it 5. Zero, which also stands for a missing attribute, keeps
                // the count running.
                if (startValue > 0) counter = startValue - 1;
                // The bound keeps the increment from overflowing an int.
                if (counter < 1000000000) ++counter;
                pendingLabel_ =
                    def.bullet
                        ? def.bulletChar
                        : def.prefix +
                              FormatListNumber(counter, def.format.empty() ? "1" : def.format) +
                              def.suffix;
                // Without a visible label the paragraph keeps the indents of its own style, since
                // BlockContent changes them only when a label is pending.
                if (pendingLabel_->empty()) pendingLabel_.reset();
            }
            BlockContent(item, blocks, depth + 1, tableDepth, level);
            // An item without any paragraph would otherwise pass its label on to whatever
            // paragraph comes next. A list-header sets no label of its own.
            pendingLabel_.reset();
        }
        currentListStyle_ = outerStyle;
        inList_ = outerInList;
    }

    // Answers true at the first border attribute in the chain that is not "none", be it the common
    // one or that of a single side. Attributes such as border-line-width share the prefix but
    // describe only thickness, so they are left out.
    bool CellHasBorder(const std::string& styleName) const {
        for (const OdtStyle* s : Chain("table-cell", styleName)) {
            for (pugi::xml_attribute a = s->cellProps.first_attribute(); a;
                 a = a.next_attribute()) {
                const std::string_view name = LocalName(a.name());
                if (name.rfind("border", 0) == 0 &&
                    name.find("line-width") == std::string_view::npos &&
                    std::string_view(a.value()) != "none") {
                    return true;
                }
            }
        }
        return false;
    }

    // Flattens header rows and row groups into one list in document order. The nodes are gathered
    // first so that ReadTable can treat all rows alike.
    void CollectRows(pugi::xml_node parent, std::vector<pugi::xml_node>& rows, int depth) {
        Enter(depth);
        for (pugi::xml_node n : parent.children()) {
            if (Is(n, "table-row")) {
                rows.push_back(n);
            } else if (Is(n, "table-header-rows") || Is(n, "table-rows") ||
                       Is(n, "table-row-group")) {
                CollectRows(n, rows, depth + 1);
            }
        }
    }

    // Builds the table row by row. The paragraphs of a cell are read through BlockContent, so
    // tables and lists nest without special handling, and tableDepth tells it how many tables are
    // already open.
    std::unique_ptr<Table> ReadTable(pugi::xml_node tableNode, int depth, int tableDepth) {
        Enter(depth);
        auto table = std::make_unique<Table>();
        std::vector<pugi::xml_node> rows;
        CollectRows(tableNode, rows, depth + 1);
        for (pugi::xml_node rowNode : rows) {
            Row row;
            // Files may use huge repeat counts to fill a sheet. The count is held to 1 through
            // 100, and Count limits the product further.
            const int repeat = std::clamp(Attr(rowNode, "number-rows-repeated").as_int(1), 1, 100);
            for (pugi::xml_node cellNode : rowNode.children()) {
                if (!Is(cellNode, "table-cell")) continue;  // covered cells belong to a span
                Cell cell;
                cell.columnSpan =
                    std::clamp(Attr(cellNode, "number-columns-spanned").as_int(1), 1, 1000);
                cell.rowSpan =
                    std::clamp(Attr(cellNode, "number-rows-spanned").as_int(1), 1, 100000);
                const std::string styleName = AttrText(cellNode, "style-name");
                // Borders are one flag for the whole table: a single bordered cell turns it on,
                // and after that the style chains are no longer searched for borders.
                if (!table->borders && CellHasBorder(styleName)) table->borders = true;
                // Goes from the root style to the cell's own, so the nearest readable colour wins.
                // A value for which HexColor returns nothing leaves the inherited colour in place.
                for (const OdtStyle* s : Chain("table-cell", styleName)) {
                    const std::string color = HexColor(AttrText(s->cellProps, "background-color"));
                    if (!color.empty()) cell.background = color;
                }
                // A list inside a cell starts again at level 0, even if the table itself stands in
                // a list item. The flag is restored so that the outer list continues correctly
                // after the cell.
                const bool outerInList = inList_;
                inList_ = false;
                // The depth rises by two, for the row and for the cell.
                BlockContent(cellNode, cell.blocks, depth + 2, tableDepth, 0);
                inList_ = outerInList;
                const int cellRepeat =
                    std::clamp(Attr(cellNode, "number-columns-repeated").as_int(1), 1, 100);
                // Counted before the copies are made, so an oversized table is stopped before it
                // takes the memory. A repeat of 3 counts 3, the cell itself included.
                Count(static_cast<std::size_t>(cellRepeat));
                for (int i = 1; i < cellRepeat; ++i) {
                    Cell copy;
                    copy.columnSpan = cell.columnSpan;
                    copy.background = cell.background;
                    row.cells.push_back(std::move(copy));
                }
                row.cells.push_back(std::move(cell));
            }
            // The row's own cells have been counted above, so only the extra rows are added: 4
            // cells repeated 3 times add 4 * 2 = 8, for 12 in total.
            Count(row.cells.size() * static_cast<std::size_t>(repeat - 1));
            for (int i = 1; i < repeat; ++i) {
                Row empty;
                for (const Cell& c : row.cells) {
                    Cell copy;
                    copy.columnSpan = c.columnSpan;
                    empty.cells.push_back(std::move(copy));
                }
                table->rows.push_back(std::move(empty));
            }
            table->rows.push_back(std::move(row));
        }
        return table;
    }

    // Repeated rows and cells multiply what a few bytes of XML make.
    void Count(std::size_t cells) {
        // The sum runs over the whole document, nested tables included, and is never reset.
        // Reaching maxCells exactly is still accepted.
        cells_ += cells;
        if (cells_ > limits_.maxCells) throw SizeError();
    }

    // Layout comes from the paragraph chain, text formatting from ParagraphProps. Each attribute
    // found lower in the chain overwrites the one from its ancestors.
    void ReadParagraph(pugi::xml_node n, Paragraph& p, int depth) {
        const std::string styleName = AttrText(n, "style-name");
        // Deeper outline levels become 6, the last heading level that HTML has. A heading without
        // a level counts as 1.
        if (Is(n, "h")) p.headingLevel = std::clamp(Attr(n, "outline-level").as_int(1), 1, 6);
        for (const OdtStyle* s : Chain("paragraph", styleName)) {
            const pugi::xml_node props = s->paragraphProps;
            if (!props) continue;
            if (const pugi::xml_attribute align = Attr(props, "text-align")) {
                const std::string value = align.value();
                if (value == "center")
                    p.alignment = Alignment::Center;
                else if (value == "end" || value == "right")
                    p.alignment = Alignment::End;
                else if (value == "justify")
                    p.alignment = Alignment::Justify;
                else
                    p.alignment = Alignment::Start;
            }
            if (const pugi::xml_attribute margin = Attr(props, "margin-left")) {
                p.indentPt = std::clamp(LengthToPoints(margin.value()), -2000.0, 2000.0);
            }
            if (const pugi::xml_attribute indent = Attr(props, "text-indent")) {
                p.firstLinePt = std::clamp(LengthToPoints(indent.value()), -2000.0, 2000.0);
            }
            if (const pugi::xml_attribute brk = Attr(props, "break-before")) {
                // Assigned rather than only switched on, so a child style with another value
                // cancels a break inherited from its parent.
                p.pageBreakBefore = std::string_view(brk.value()) == "page";
            }
        }
        const Props& base = ParagraphProps(styleName);
        // The page writer uses this style for a paragraph without visible content, and
        // BlockContent copies it for the list label.
        p.markStyle = base.style;
        // Makes Inlines drop blanks at the start of the paragraph. It has to be set again for each
        // paragraph, or the end of the previous one would decide.
        lastWasSpace_ = true;
        Inlines(n, base, p, std::string(), depth + 1);
    }

    // Extends the last inline when it is text with the same link and style, so neighbouring spans
    // that look alike become one run. A tab, break or picture in between prevents the merge.
    void AddText(Paragraph& p, const Props& props, const std::string& link, std::string text) {
        if (props.hidden || text.empty()) return;
        if (!p.inlines.empty() && p.inlines.back().kind == InlineKind::Text &&
            p.inlines.back().link == link && p.inlines.back().style == props.style) {
            p.inlines.back().text += text;
            return;
        }
        Inline item;
        item.style = props.style;
        item.link = link;
        item.text = std::move(text);
        p.inlines.push_back(std::move(item));
    }

    // For tabs, breaks and pictures, which are never merged. The picture index has a meaning only
    // for InlineKind::Picture and is -1 otherwise.
    void Add(Paragraph& p, InlineKind kind, const Props& props, const std::string& link,
             int picture = -1) {
        if (props.hidden) return;
        Inline item;
        item.kind = kind;
        item.style = props.style;
        item.link = link;
        item.picture = picture;
        p.inlines.push_back(std::move(item));
    }

    // Walks mixed content in order, handing formatting and link down by reference. lastWasSpace_
    // is a member rather than a local because collapsing has to work across element borders: "a "
    // followed by a span with " b" gives "a b".
    void Inlines(pugi::xml_node parent, const Props& props, Paragraph& p, const std::string& link,
                 int depth) {
        Enter(depth);
        for (pugi::xml_node n : parent.children()) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                // White space collapses to one blank, none at the start of the paragraph.
                std::string text;
                for (const char* c = n.value(); *c != '\0'; ++c) {
                    if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') {
                        if (!lastWasSpace_) text += ' ';
                        lastWasSpace_ = true;
                    } else {
                        text += *c;
                        lastWasSpace_ = false;
                    }
                }
                AddText(p, props, link, std::move(text));
                continue;
            }
            if (n.type() != pugi::node_element) continue;
            const std::string_view name = LocalName(n.name());
            if (name == "span") {
                // A copy, so the span's formatting ends with the span. Percentages scale the
                // surrounding text: 50% inside a 12 pt paragraph gives 6.
                Props inner = props;
                for (const OdtStyle* s : Chain("text", AttrText(n, "style-name"))) {
                    ApplyText(s->textProps, inner.style, inner.hidden);
                }
                Inlines(n, inner, p, link, depth + 1);
            } else if (name == "a") {
                // If SafeLink returns nothing, the text is kept and stays under the outer link, if
                // there is one.
                const std::string safe = SafeLink(AttrText(n, "href"));
                Inlines(n, props, p, safe.empty() ? link : safe, depth + 1);
            } else if (name == "s") {
                // These blanks are explicit, so they bypass the collapsing above. A missing count
                // means one, and the cap keeps a tiny element from producing an enormous string.
                // Setting the flag afterwards drops an ordinary blank that follows.
                const int count = std::clamp(Attr(n, "c").as_int(1), 1, 1000);
                AddText(p, props, link, std::string(static_cast<std::size_t>(count), ' '));
                lastWasSpace_ = true;
            } else if (name == "tab") {
                Add(p, InlineKind::Tab, props, link);
                lastWasSpace_ = true;
            } else if (name == "line-break") {
                Add(p, InlineKind::LineBreak, props, link);
                lastWasSpace_ = true;
            } else if (name == "frame") {
                Frame(n, props, p, link, depth + 1);
            } else if (name == "note" || name == "annotation" || name == "bookmark" ||
                       name == "bookmark-start" || name == "bookmark-end" ||
                       name == "soft-page-break" || name == "reference-mark" ||
                       name == "tracked-changes" || name == "change" || name == "change-start" ||
                       name == "change-end") {
                // Notes and comments are left out with all their text, so it does not run into the
                // sentence around them.
                continue;
            } else {
                Inlines(n, props, p, link, depth + 1);  // fields and the like: their text shows
            }
        }
    }

    // Adds at most one picture inline. The bytes go into doc_.pictures and the inline refers to
    // them by index, so entries there must not be reordered later.
    void Frame(pugi::xml_node frame, const Props& props, Paragraph& p, const std::string& link,
               int depth) {
        Enter(depth);
        for (pugi::xml_node n : frame.children()) {
            if (!Is(n, "image")) continue;
            const std::string href = AttrText(n, "href");
            const std::string part = ResolvePartPath("", href);
            // Pictures outside the package are not fetched. The loop goes on, as a later image in
            // the frame may be stored inside.
            if (href.empty() || href.find("://") != std::string::npos) continue;
            int index = -1;
            // A part used several times is stored once. An entry of -1 marks a part that could not
            // be read, which also prevents a second attempt.
            if (const auto known = pictureParts_.find(part); known != pictureParts_.end()) {
                // When the picture limit is reached or the part is absent, index stays -1 and the
                // frame yields nothing, without failing the document.
                index = known->second;
            } else if (doc_.pictures.size() < limits_.maxPictures && zip_.Has(part)) {
                Picture picture;
                std::string why;
                if (!zip_.Read(part, picture.bytes, why)) {
                    pictureError_ = true;
                    pictureWhy_ = why;
                    pictureParts_[part] = -1;
                    return;
                }
                // File numbers start at 1 and indexes at 0, so the first picture has number 1 and
                // index 0. The name must be made before push_back changes the size.
                picture.fileName = PictureFileName(doc_.pictures.size() + 1, part);
                // Negative sizes become 0, which the page writer takes as unknown and leaves out.
                picture.widthPt = std::max(0.0, LengthToPoints(AttrText(frame, "width")));
                picture.heightPt = std::max(0.0, LengthToPoints(AttrText(frame, "height")));
                picture.description = Child(frame, "desc").child_value();
                doc_.pictures.push_back(std::move(picture));
                index = static_cast<int>(doc_.pictures.size() - 1);
                pictureParts_[part] = index;
            }
            if (index >= 0) {
                Add(p, InlineKind::Picture, props, link, index);
                // A blank after a picture is significant, so it must not be collapsed.
                lastWasSpace_ = false;
            }
            return;  // one picture per frame: the others are alternative renderings
        }
    }

    DocumentZip& zip_;
    Document& doc_;
    // Held by value, unlike the archive and the document, which the caller must keep alive.
    ReadLimits limits_;
    // These two own the trees behind all stored nodes. They are members so that the style maps can
    // refer into them throughout the walk.
    pugi::xml_document styles_;
    pugi::xml_document content_;
    pugi::xml_node defaultText_;
    std::unordered_map<std::string, OdtStyle> styleMap_;
    std::unordered_map<std::string, std::string> fontFaces_;
    std::unordered_map<std::string, std::array<ListLevelStyle, 10>> listStyles_;
    std::unordered_map<std::string, Props> paragraphProps_;
    std::unordered_map<std::string, int> pictureParts_;
    // Text of the label for the next paragraph. An empty optional means no label, so an empty
    // string is never stored past List.
    std::optional<std::string> pendingLabel_;
    std::string currentListStyle_;
    bool inList_ = false;
    bool lastWasSpace_ = true;
    // Set by Frame and examined at the end of Read.
    bool pictureError_ = false;
    std::string pictureWhy_;
    int depthLimit_ = 0;
    std::size_t cells_ = 0;
};

}  // namespace

// Fills doc in place. After false the caller should use why and disregard doc, which may be partly
// filled.
bool ReadOdt(DocumentZip& zip, Document& doc, std::string& why, const ReadLimits& limits) {
    OdtReader reader(zip, doc, limits);
    return reader.Read(why);
}

}  // namespace varnolt::document
