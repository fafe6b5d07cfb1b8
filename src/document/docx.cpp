// WordprocessingML: the main document part, its relationships, styles, numbering and
// theme fonts. Formatting is resolved as Word resolves it: document defaults, then the
// table style, the paragraph style chain, the character style chain and the run's own.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "document/readers.h"
#include "document/xml.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varnolt::document {

namespace {

// Hidden is kept apart from the style because hidden content is dropped while reading and never
// enters the document model.
struct RunProps {
    RunStyle style;
    bool hidden = false;
};

// A bare element without val means on; only 0, false and off switch it off. That lets a run cancel
// the bold of its style.
bool ToggleOn(pugi::xml_node node) {
    const std::string value = AttrText(node, "val");
    return !(value == "0" || value == "false" || value == "off");
}

// Sizes are stored in half points: 24 gives 12 pt. An unusable number gives 0, which ApplyRPr
// ignores as too small.
double HalfPoints(pugi::xml_node node) {
    const double value = LeadingNumber(Attr(node, "val").value());
    return std::isfinite(value) ? value / 2.0 : 0;
}

// Converts twentieths of a point: 720 gives 36 pt. An infinite or NaN number gives 0.
double Twips(pugi::xml_node node, std::string_view name) {
    const double value = LeadingNumber(Attr(node, name).value());
    return std::isfinite(value) ? value / 20.0 : 0;
}

// The nodes are handles into the styles_ tree and live only as long as it does. A missing element
// is an empty handle, which the Apply methods treat as having no children.
struct StyleDef {
    std::string type;
    std::string basedOn;
    std::string name;  // lower case
    pugi::xml_node pPr;
    pugi::xml_node rPr;
    pugi::xml_node tblPr;
};

// The values here stand for elements the numbering part leaves out. The nodes point into
// numbering_.
struct Level {
    int start = 1;
    std::string format = "decimal";
    std::string text;
    pugi::xml_node pPr;
    pugi::xml_node rPr;
};

// Indexed by the ilvl attribute, 0 to 8; other indexes are rejected while loading and again in
// ListLabel.
struct AbstractList {
    std::array<Level, 9> levels;
};

// Several instances may refer to one abstract list. The overrides map a level to the start value
// this instance wants.
struct ListInstance {
    std::string abstractId;
    std::map<int, int> startOverrides;
};

// A value counts only while its used flag is set. Clearing the flag makes the level begin again
// from its start value.
struct ListCounters {
    std::array<int, 9> values{};
    std::array<bool, 9> used{};
};

// A complex field is spread over runs: a begin mark, instruction text, a separator, the visible
// result and an end mark. The link is worked out at the separator and stays empty until then.
struct Field {
    bool inResult = false;
    std::string instruction;
    std::string link;
};

// The link of a HYPERLINK field instruction: its target and "\l" anchor.
std::string FieldLink(const std::string& instruction) {
    // Splits at spaces, with quoted text kept as one word. HYPERLINK "page one.html" \l "top"
    // gives four words and finally the target page one.html#top.
    std::vector<std::string> words;
    for (std::size_t pos = 0; pos < instruction.size();) {
        while (pos < instruction.size() && instruction[pos] == ' ') ++pos;
        if (pos >= instruction.size()) break;
        if (instruction[pos] == '"') {
            // A quote that is never closed takes the rest of the instruction.
            const auto end = instruction.find('"', pos + 1);
            words.push_back(instruction.substr(
                pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1));
            pos = end == std::string::npos ? instruction.size() : end + 1;
        } else {
            const auto end = instruction.find(' ', pos);
            words.push_back(
                instruction.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            pos = end == std::string::npos ? instruction.size() : end;
        }
    }
    if (words.empty() || AsciiLowerText(words[0]) != "hyperlink") return {};
    std::string target;
    std::string anchor;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "\\l" && i + 1 < words.size()) {
            anchor = words[++i];
        } else if (!words[i].empty() && words[i][0] == '\\') {
            // The arguments of these switches must be skipped, or they would be taken for the
            // target: in HYPERLINK \o "Tip" a.html the target is a.html, not Tip.
            if (words[i] == "\\o" || words[i] == "\\t") ++i;  // switches with an argument
        } else if (target.empty()) {
            target = words[i];
        }
    }
    // An anchor without a target gives "#top", a link within the page.
    if (!anchor.empty()) target += "#" + anchor;
    return SafeLink(target);
}

// Reads one document and is then used up. List counters, open fields and the current table style
// change as the body is walked, so blocks have to be visited once and in document order.
class DocxReader {
public:
    DocxReader(DocumentZip& zip, Document& doc, const ReadLimits& limits)
        : zip_(zip), doc_(doc), limits_(limits) {}

    bool Read(std::string& why) {
        std::string mainPart = "word/document.xml";
        std::string text;
        if (zip_.Has("_rels/.rels") && zip_.Read("_rels/.rels", text, why_)) {
            pugi::xml_document rels;
            if (ParseXmlPart(text, rels, "_rels/.rels", why_)) {
                for (pugi::xml_node r : rels.document_element().children()) {
                    const std::string type = AttrText(r, "Type");
                    if (type.size() >= 18 &&
                        type.compare(type.size() - 18, 18, "/officeDocument") == 0) {
                        mainPart = ResolvePartPath("", AttrText(r, "Target"));
                    }
                }
            }
        }
        const auto slash = mainPart.rfind('/');
        // For word/document.xml the folder is "word/" and the relationships part
        // word/_rels/document.xml.rels. The folder keeps its slash because part names are simply
        // appended to it.
        folder_ = slash == std::string::npos ? std::string() : mainPart.substr(0, slash + 1);
        const std::string relsPart = folder_ + "_rels/" + mainPart.substr(folder_.size()) + ".rels";
        if (!zip_.Read(mainPart, text, why)) return false;
        pugi::xml_document main;
        if (!ParseXmlPart(text, main, mainPart, why)) return false;
        // Gives the raw XML back before the other parts are loaded, which keeps the peak memory
        // lower.
        text.clear();
        text.shrink_to_fit();
        // Relationships come first because LoadTheme finds its part through them. All four must be
        // done before the body, whose paragraphs look up styles, lists and fonts.
        if (!LoadRelationships(relsPart, why) || !LoadStyles(why) || !LoadNumbering(why) ||
            !LoadTheme(why)) {
            return false;
        }
        const pugi::xml_node body = Child(main.document_element(), "body");
        // A missing body is an error, while an empty one gives an empty document.
        if (!body) {
            why = "В документе нет текста (часть " + mainPart + " без тела документа).";
            return false;
        }
        try {
            // The depth checks throw from far down the recursion and end the whole read. Blocks
            // read so far stay in doc_, so the caller must discard the document on failure.
            BlockContent(body, doc_.blocks, 0, 0);
        } catch (const DepthError&) {
            why = TooDeepText(depthLimit_);
            return false;
        }
        // Text in why_ alone is not a failure: the package relationships, which the reader can do
        // without, write there too. The flag says that a picture part could not be read.
        if (!why_.empty() && pictureError_) {
            why = why_;
            return false;
        }
        return true;
    }

private:
    // A missing part is a success that leaves xml empty, so later lookups just find nothing. A
    // part that is present but unreadable fails the document.
    bool LoadOptionalPart(const std::string& part, pugi::xml_document& xml, std::string& why) {
        if (!zip_.Has(part)) return true;
        std::string text;
        return zip_.Read(part, text, why) && ParseXmlPart(text, xml, part, why);
    }

    bool LoadRelationships(const std::string& part, std::string& why) {
        pugi::xml_document xml;
        if (!LoadOptionalPart(part, xml, why)) return false;
        for (pugi::xml_node r : xml.document_element().children()) {
            if (!Is(r, "Relationship")) continue;
            Relationship rel;
            rel.target = AttrText(r, "Target");
            rel.external = AttrText(r, "TargetMode") == "External";
            const std::string type = AttrText(r, "Type");
            // Keeps only the last segment of the type, such as "image" or "theme", so the
            // namespace in front of it does not matter. A type without a slash is kept whole.
            rel.type = type.substr(type.rfind('/') == std::string::npos ? 0 : type.rfind('/') + 1);
            relationships_[AttrText(r, "Id")] = rel;
        }
        return true;
    }

    bool LoadStyles(std::string& why) {
        if (!LoadOptionalPart(folder_ + "styles.xml", styles_, why)) return false;
        const pugi::xml_node root = styles_.document_element();
        if (const pugi::xml_node defaults = Child(root, "docDefaults")) {
            defaultRPr_ = Child(Child(defaults, "rPrDefault"), "rPr");
            defaultPPr_ = Child(Child(defaults, "pPrDefault"), "pPr");
        }
        for (pugi::xml_node s : root.children()) {
            if (!Is(s, "style")) continue;
            StyleDef def;
            def.type = AttrText(s, "type");
            def.basedOn = AttrText(Child(s, "basedOn"), "val");
            def.name = AsciiLowerText(AttrText(Child(s, "name"), "val"));
            def.pPr = Child(s, "pPr");
            def.rPr = Child(s, "rPr");
            def.tblPr = Child(s, "tblPr");
            const std::string id = AttrText(s, "styleId");
            if (Attr(s, "default").as_bool(false) || AttrText(s, "default") == "1") {
                // Each default applies where a paragraph, run or table names no style of its own.
                if (def.type == "paragraph") defaultParagraphStyle_ = id;
                if (def.type == "character") defaultCharacterStyle_ = id;
                if (def.type == "table") defaultTableStyle_ = id;
            }
            // With a repeated style id the first definition stays.
            styleDefs_.emplace(id, std::move(def));
        }
        return true;
    }

    // Instances are linked to abstract lists by id only and matched in ListLabel, so the order of
    // the two kinds in the part does not matter.
    bool LoadNumbering(std::string& why) {
        if (!LoadOptionalPart(folder_ + "numbering.xml", numbering_, why)) return false;
        for (pugi::xml_node n : numbering_.document_element().children()) {
            if (Is(n, "abstractNum")) {
                AbstractList list;
                for (pugi::xml_node lvl : n.children()) {
                    if (!Is(lvl, "lvl")) continue;
                    // A level without an index reads as -1 and is skipped, like one beyond the
                    // nine.
                    const int index = Attr(lvl, "ilvl").as_int(-1);
                    if (index < 0 || index > 8) continue;
                    Level& level = list.levels[static_cast<std::size_t>(index)];
                    if (const pugi::xml_node start = Child(lvl, "start")) {
                        level.start = Attr(start, "val").as_int(1);
                    }
                    if (const pugi::xml_node format = Child(lvl, "numFmt")) {
                        level.format = AttrText(format, "val");
                    }
                    level.text = AttrText(Child(lvl, "lvlText"), "val");
                    level.pPr = Child(lvl, "pPr");
                    level.rPr = Child(lvl, "rPr");
                }
                abstractLists_[AttrText(n, "abstractNumId")] = list;
            } else if (Is(n, "num")) {
                ListInstance instance;
                instance.abstractId = AttrText(Child(n, "abstractNumId"), "val");
                for (pugi::xml_node o : n.children()) {
                    if (!Is(o, "lvlOverride")) continue;
                    if (const pugi::xml_node start = Child(o, "startOverride")) {
                        // An override without a level counts for level 0, and one without a value
                        // starts at 1.
                        instance.startOverrides[Attr(o, "ilvl").as_int(0)] =
                            Attr(start, "val").as_int(1);
                    }
                }
                lists_[AttrText(n, "numId")] = instance;
            }
        }
        return true;
    }

    // Without a theme the two font names stay empty, and ApplyRPr falls back to the fonts named
    // directly.
    bool LoadTheme(std::string& why) {
        std::string themePart;
        for (const auto& [id, rel] : relationships_) {
            if (rel.type == "theme" && !rel.external)
                themePart = ResolvePartPath(folder_, rel.target);
        }
        if (themePart.empty()) return true;
        pugi::xml_document theme;
        if (!LoadOptionalPart(themePart, theme, why)) return false;
        for (pugi::xml_node e : theme.document_element().children()) {
            if (!Is(e, "themeElements")) continue;
            const pugi::xml_node fonts = Child(e, "fontScheme");
            majorFont_ = AttrText(Child(Child(fonts, "majorFont"), "latin"), "typeface");
            minorFont_ = AttrText(Child(Child(fonts, "minorFont"), "latin"), "typeface");
        }
        return true;
    }

    // --- formatting ---

    void ApplyRPr(pugi::xml_node rPr, RunProps& props) const {
        // Changes only the properties present and leaves the rest as earlier layers set them.
        // Callers therefore have to apply the weakest layer first and the run's own formatting
        // last.
        for (pugi::xml_node p : rPr.children()) {
            if (p.type() != pugi::node_element) continue;
            const std::string_view name = LocalName(p.name());
            if (name == "sz") {
                const double size = HalfPoints(p);
                // A size outside this range is ignored, so the inherited one stays.
                if (size >= 1 && size <= 1638) props.style.sizePt = size;
            } else if (name == "rFonts") {
                std::string font;
                const std::string theme = AttrText(p, "asciiTheme");
                // A theme reference wins over a font name: majorHAnsi takes the heading font,
                // other values the body font. When the theme has no such font, ascii and then
                // hAnsi are tried, and failing those the inherited font stays.
                if (!theme.empty()) font = theme.rfind("major", 0) == 0 ? majorFont_ : minorFont_;
                if (font.empty()) font = AttrText(p, "ascii");
                if (font.empty()) font = AttrText(p, "hAnsi");
                if (!font.empty()) props.style.fontFamily = font;
            } else if (name == "color") {
                props.style.color = HexColor(AttrText(p, "val"));
            } else if (name == "b") {
                props.style.bold = ToggleOn(p);
            } else if (name == "i") {
                props.style.italic = ToggleOn(p);
            } else if (name == "u") {
                const std::string value = AttrText(p, "val");
                // All kinds of underline become one plain flag; only none and 0 cancel an
                // inherited underline.
                props.style.underline = value != "none" && value != "0";
            } else if (name == "strike" || name == "dstrike") {
                // Single and double strike share a flag, so the later element decides when both
                // are present.
                props.style.strike = ToggleOn(p);
            } else if (name == "vertAlign") {
                const std::string value = AttrText(p, "val");
                // 1 is raised, 2 lowered; any other value gives 0, which cancels an inherited
                // setting.
                props.style.verticalAlign = value == "superscript" ? 1
                                            : value == "subscript" ? 2
                                                                   : 0;
            } else if (name == "vanish" || name == "webHidden") {
                props.hidden = ToggleOn(p);
            }
        }
    }

    // Style chain from the base up to `id`; cycles and absurd depths end the walk.
    std::vector<const StyleDef*> Chain(const std::string& id) const {
        // Each found style is put in front, so a Heading2 based on Heading1 based on Normal gives
        // Normal, Heading1, Heading2, ready to be applied in turn. If A and B are based on each
        // other, starting at A gives B, A. An unknown id ends the walk, and an unknown first id
        // gives an empty chain. The pointers stay valid because styleDefs_ is not changed after
        // loading.
        std::vector<const StyleDef*> chain;
        std::set<std::string> seen;
        std::string current = id;
        while (!current.empty() && chain.size() < 64 && seen.insert(current).second) {
            const auto it = styleDefs_.find(current);
            if (it == styleDefs_.end()) break;
            chain.insert(chain.begin(), &it->second);
            current = it->second.basedOn;
        }
        return chain;
    }

    // Run formatting from the document defaults, the table style and the paragraph style, worked
    // out once per pair of styles. The line break in the key separates the two ids. References to
    // entries survive later insertions into an unordered_map, so ParagraphContext may keep a
    // pointer to one.
    const RunProps& ParagraphStyleRun(const std::string& styleId, const std::string& tableStyle) {
        const std::string key = styleId + '\n' + tableStyle;
        auto it = paragraphRuns_.find(key);
        if (it != paragraphRuns_.end()) return it->second;
        RunProps props;
        ApplyRPr(defaultRPr_, props);
        for (const StyleDef* def : Chain(tableStyle)) ApplyRPr(def->rPr, props);
        for (const StyleDef* def : Chain(styleId)) ApplyRPr(def->rPr, props);
        return paragraphRuns_.emplace(key, props).first->second;
    }

    // Caches the chain, since runs ask for the same few styles again and again. An unknown id is
    // remembered with an empty chain.
    const std::vector<const StyleDef*>& CharacterChain(const std::string& styleId) {
        auto it = characterChains_.find(styleId);
        if (it == characterChains_.end())
            it = characterChains_.emplace(styleId, Chain(styleId)).first;
        return it->second;
    }

    // Points into paragraphRuns_, so it holds for as long as the reader does.
    struct ParagraphContext {
        std::string styleId;
        const RunProps* base = nullptr;  // the paragraph style's run formatting
    };

    // Starts from a copy of the cached paragraph formatting, because the entry is shared by other
    // paragraphs. A run with b set to 0 in a bold style ends up not bold, as its own properties
    // come last.
    RunProps RunFormatting(const ParagraphContext& paragraph, pugi::xml_node rPr) {
        RunProps props = *paragraph.base;
        std::string charStyle = AttrText(Child(rPr, "rStyle"), "val");
        if (charStyle.empty()) charStyle = defaultCharacterStyle_;
        for (const StyleDef* def : CharacterChain(charStyle)) ApplyRPr(def->rPr, props);
        ApplyRPr(rPr, props);
        return props;
    }

    // --- blocks ---

    void Enter(int depth) {
        // Bounds the recursion, and with it the stack, for deeply nested input. A depth equal to
        // the limit still passes. The limit is stored first because Read needs it for the message.
        if (depth > limits_.maxElementDepth) {
            depthLimit_ = limits_.maxElementDepth;
            throw DepthError();
        }
    }

    // Reads the paragraphs and tables under parent in order and sees through wrappers such as
    // content controls and insertions. Elements not named here are skipped with their content,
    // among them deleted or moved-away blocks.
    void BlockContent(pugi::xml_node parent, std::vector<Block>& blocks, int depth,
                      int tableDepth) {
        Enter(depth);
        for (pugi::xml_node n : parent.children()) {
            if (n.type() != pugi::node_element) continue;
            const std::string_view name = LocalName(n.name());
            if (name == "p") {
                Block block;
                ReadParagraph(n, block.paragraph, depth + 1);
                blocks.push_back(std::move(block));
            } else if (name == "tbl") {
                // Tables have a limit of their own. With a limit of 1 a table in the body passes
                // at depth 0, and one inside its cells is refused at depth 1.
                if (tableDepth >= limits_.maxTableDepth) {
                    depthLimit_ = limits_.maxTableDepth;
                    throw DepthError();
                }
                Block block;
                block.table = ReadTable(n, depth + 1, tableDepth + 1);
                blocks.push_back(std::move(block));
            } else if (name == "sdt") {
                BlockContent(Child(n, "sdtContent"), blocks, depth + 1, tableDepth);
            } else if (name == "customXml" || name == "ins" || name == "moveTo" ||
                       name == "smartTag") {
                BlockContent(n, blocks, depth + 1, tableDepth);
            }
        }
    }

    // One visible side is enough. Sides that are all nil or none give false, which lets a table or
    // cell switch off borders.
    static bool BordersOn(pugi::xml_node borders) {
        for (pugi::xml_node side : borders.children()) {
            if (side.type() != pugi::node_element) continue;
            const std::string value = AttrText(side, "val");
            if (!value.empty() && value != "nil" && value != "none") return true;
        }
        return false;
    }

    // The column is a position in the table grid, not an index into the row, since spans shift the
    // cells after them. ReadTable also sets merge to 3 for a cell taken up by the one above.
    struct GridCell {
        int column = 0;
        int merge = 0;  // 0 none, 1 starts a vertical merge, 2 continues one
        Cell cell;
    };

    // Flattens rows wrapped in content controls or custom XML, keeping their order. It does not
    // descend into rows, so those of nested tables are not mixed in.
    void CollectRows(pugi::xml_node parent, std::vector<pugi::xml_node>& rows, int depth) {
        Enter(depth);
        for (pugi::xml_node n : parent.children()) {
            if (Is(n, "tr")) {
                rows.push_back(n);
            } else if (Is(n, "sdt")) {
                CollectRows(Child(n, "sdtContent"), rows, depth + 1);
            } else if (Is(n, "customXml")) {
                CollectRows(n, rows, depth + 1);
            }
        }
    }

    // Works like CollectRows, one level down: a cell is taken whole, and what is nested in it is
    // left to BlockContent.
    void CollectCells(pugi::xml_node parent, std::vector<pugi::xml_node>& cells, int depth) {
        Enter(depth);
        for (pugi::xml_node n : parent.children()) {
            if (Is(n, "tc")) {
                cells.push_back(n);
            } else if (Is(n, "sdt")) {
                CollectCells(Child(n, "sdtContent"), cells, depth + 1);
            } else if (Is(n, "customXml")) {
                CollectCells(n, cells, depth + 1);
            }
        }
    }

    // Works in three passes: read the cells with their grid columns, join vertical merges, then
    // move the remaining cells into the result. Merges need the rows below, so they cannot be
    // settled during the first pass.
    std::unique_ptr<Table> ReadTable(pugi::xml_node tbl, int depth, int tableDepth) {
        Enter(depth);
        auto table = std::make_unique<Table>();
        const pugi::xml_node tblPr = Child(tbl, "tblPr");
        std::string tableStyle = AttrText(Child(tblPr, "tblStyle"), "val");
        if (tableStyle.empty()) tableStyle = defaultTableStyle_;
        // Borders set on the table itself decide alone. Otherwise the style nearest to the table
        // that mentions borders wins, as the chain runs from the base up.
        if (const pugi::xml_node borders = Child(tblPr, "tblBorders")) {
            table->borders = BordersOn(borders);
        } else {
            for (const StyleDef* def : Chain(tableStyle)) {
                if (const pugi::xml_node b = Child(def->tblPr, "tblBorders")) {
                    table->borders = BordersOn(b);
                }
            }
        }
        std::vector<double> grid;
        for (pugi::xml_node col : Child(tbl, "tblGrid").children()) {
            if (Is(col, "gridCol")) grid.push_back(Twips(col, "w"));
        }
        // ReadParagraph takes the table style from this member. A nested table sets its own, so
        // the outer one has to be put back before the next cell or paragraph is read.
        const std::string outerTableStyle = tableStyle_;
        tableStyle_ = tableStyle;
        std::vector<pugi::xml_node> rowNodes;
        CollectRows(tbl, rowNodes, depth + 1);
        std::vector<std::vector<GridCell>> rows;
        for (pugi::xml_node tr : rowNodes) {
            std::vector<GridCell> row;
            // Grid columns left free before the first cell. Without them the cells would be
            // matched with the wrong columns for widths and vertical merges. The clamps here and
            // on the span bound the column arithmetic.
            int column = Attr(Child(Child(tr, "trPr"), "gridBefore"), "val").as_int(0);
            column = std::clamp(column, 0, 1000);
            std::vector<pugi::xml_node> cellNodes;
            CollectCells(tr, cellNodes, depth + 1);
            for (pugi::xml_node tc : cellNodes) {
                GridCell gc;
                gc.column = column;
                const pugi::xml_node tcPr = Child(tc, "tcPr");
                gc.cell.columnSpan =
                    std::clamp(Attr(Child(tcPr, "gridSpan"), "val").as_int(1), 1, 1000);
                if (const pugi::xml_node vMerge = Child(tcPr, "vMerge")) {
                    // A vMerge without a value continues the merge from above; only restart begins
                    // a new one.
                    gc.merge = AttrText(vMerge, "val") == "restart" ? 1 : 2;
                }
                const pugi::xml_node width = Child(tcPr, "tcW");
                // Only widths in twentieths of a point are taken, and a missing type counts as
                // that. Other kinds leave 0 and fall through to the grid.
                if (AttrText(width, "type") == "dxa" || AttrText(width, "type").empty()) {
                    gc.cell.widthPt = std::max(0.0, Twips(width, "w"));
                }
                if (gc.cell.widthPt == 0 && static_cast<std::size_t>(column) < grid.size()) {
                    // Adds up the grid columns the cell covers: with a grid of 100, 50 and 70 pt,
                    // a cell at column 1 spanning two gets 120 pt. Columns beyond the grid add
                    // nothing.
                    for (int c = column; c < column + gc.cell.columnSpan &&
                                         static_cast<std::size_t>(c) < grid.size();
                         ++c) {
                        gc.cell.widthPt += grid[static_cast<std::size_t>(c)];
                    }
                }
                gc.cell.background = HexColor(AttrText(Child(tcPr, "shd"), "fill"));
                if (const pugi::xml_node borders = Child(tcPr, "tcBorders")) {
                    // Set only when the cell mentions borders itself; otherwise the field keeps
                    // its default.
                    gc.cell.borders = BordersOn(borders) ? 1 : 0;
                }
                // The content of a continuing cell is not read, so lists in it do not advance
                // their counters.
                if (gc.merge != 2) BlockContent(tc, gc.cell.blocks, depth + 2, tableDepth);
                column += gc.cell.columnSpan;
                row.push_back(std::move(gc));
            }
            rows.push_back(std::move(row));
        }
        tableStyle_ = outerTableStyle;
        // A vertical merge spans the rows below whose cell at the same grid column continues it.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // A cell that restarts a merge, with two continuing cells below it at the same grid
            // column, gets two rows added to its span, and those two cells are dropped. The first
            // row without a match ends the span. A continuing cell with no start above keeps the
            // value 2 and stays as an empty cell.
            for (GridCell& gc : rows[r]) {
                if (gc.merge != 1) continue;
                for (std::size_t below = r + 1; below < rows.size(); ++below) {
                    bool continues = false;
                    for (GridCell& other : rows[below]) {
                        if (other.column == gc.column && other.merge == 2) {
                            other.merge = 3;  // swallowed
                            continues = true;
                        }
                    }
                    if (!continues) break;
                    ++gc.cell.rowSpan;
                }
            }
        }
        // A row whose cells were all swallowed is still added, because the row spans above count
        // it.
        for (auto& row : rows) {
            Row out;
            for (GridCell& gc : row) {
                if (gc.merge == 3) continue;
                out.cells.push_back(std::move(gc.cell));
            }
            table->rows.push_back(std::move(out));
        }
        return table;
    }

    // --- paragraphs ---

    void ApplyPPr(pugi::xml_node pPr, Paragraph& p, int& outline, std::string& numId,
                  int& level) const {
        // Like ApplyRPr, a layer that changes only what it mentions. Outline, list and level are
        // passed through all layers, so they must be initialised by the caller.
        for (pugi::xml_node n : pPr.children()) {
            if (n.type() != pugi::node_element) continue;
            const std::string_view name = LocalName(n.name());
            if (name == "jc") {
                const std::string value = AttrText(n, "val");
                if (value == "center")
                    p.alignment = Alignment::Center;
                else if (value == "right" || value == "end")
                    p.alignment = Alignment::End;
                else if (value == "both" || value == "distribute")
                    p.alignment = Alignment::Justify;
                else
                    p.alignment = Alignment::Start;
            } else if (name == "ind") {
                ApplyIndent(n, p);
            } else if (name == "outlineLvl") {
                // 9 stands for body text, which is also what a missing value gives.
                outline = Attr(n, "val").as_int(9);
            } else if (name == "pageBreakBefore") {
                p.pageBreakBefore = ToggleOn(n);
            } else if (name == "numPr") {
                // List and level are taken separately: a paragraph may set just the level and keep
                // the list of its style.
                if (const pugi::xml_node id = Child(n, "numId")) numId = AttrText(id, "val");
                if (const pugi::xml_node l = Child(n, "ilvl")) level = Attr(l, "val").as_int(0);
            }
        }
    }

    // Later lines win: start over left, hanging over firstLine. A left of 720 with a hanging of
    // 360 gives an indent of 36 pt and a first line of -18 pt.
    static void ApplyIndent(pugi::xml_node ind, Paragraph& p) {
        if (Attr(ind, "left")) p.indentPt = Twips(ind, "left");
        if (Attr(ind, "start")) p.indentPt = Twips(ind, "start");
        if (Attr(ind, "firstLine")) p.firstLinePt = Twips(ind, "firstLine");
        if (Attr(ind, "hanging")) p.firstLinePt = -Twips(ind, "hanging");
        // Absurd distances are dropped to 0 rather than cut to the limit.
        if (!std::isfinite(p.indentPt) || std::abs(p.indentPt) > 2000) p.indentPt = 0;
        if (!std::isfinite(p.firstLinePt) || std::abs(p.firstLinePt) > 2000) p.firstLinePt = 0;
    }

    // Advances the list's counter as well as building the label, so it must be called exactly once
    // for each list paragraph, in document order. It also writes the level's indents into p and
    // its formatting into labelProps.
    std::string ListLabel(const std::string& numId, int level, RunProps& labelProps, Paragraph& p) {
        const auto instance = lists_.find(numId);
        // An unknown list or level gives an empty label and counts nothing.
        if (instance == lists_.end() || level < 0 || level > 8) return {};
        const auto abstract = abstractLists_.find(instance->second.abstractId);
        if (abstract == abstractLists_.end()) return {};
        const auto& levels = abstract->second.levels;
        // Counters belong to the abstract list, so two instances of it continue one numbering
        // unless an override restarts it.
        ListCounters& counters = counters_[instance->second.abstractId];
        const auto lvl = static_cast<std::size_t>(level);
        if (!counters.used[lvl]) {
            // One less than the start, because the common increment below runs for the first item
            // too.
            counters.values[lvl] = levels[lvl].start - 1;
            counters.used[lvl] = true;
        }
        // An override counts only when its instance first appears. If the shared counter stands at
        // 5 and a new instance overrides this level with 1, the value becomes 0 here and the label
        // shows 1; its later items go on from there.
        if (!startedLists_.count(numId)) {
            startedLists_.insert(numId);
            for (const auto& [overridden, start] : instance->second.startOverrides) {
                if (overridden >= 0 && overridden <= 8 && overridden == level) {
                    counters.values[lvl] = start - 1;
                }
            }
        }
        // Stops at the largest int, since going beyond it would be undefined behaviour.
        if (counters.values[lvl] < INT_MAX) ++counters.values[lvl];
        // An item restarts the levels below it: after 1.1 and 1.2, item 2 is followed by 2.1.
        for (std::size_t deeper = lvl + 1; deeper < 9; ++deeper) counters.used[deeper] = false;
        const Level& def = levels[lvl];
        if (const pugi::xml_node ind = Child(def.pPr, "ind")) ApplyIndent(ind, p);
        ApplyRPr(def.rPr, labelProps);
        if (def.format == "bullet") {
            labelProps.style.fontFamily.clear();  // symbol fonts are replaced by Unicode bullets
            return BulletText(def.text);
        }
        std::string label;
        // Fills in the level text: "%2" is the counter of level index 1, so "%1.%2." with counters
        // 2 and 3 gives "2.3.". Each number uses the format of its own level. A percent sign
        // without a digit from 1 to 9 after it is copied as it is.
        for (std::size_t i = 0; i < def.text.size(); ++i) {
            if (def.text[i] == '%' && i + 1 < def.text.size() && def.text[i + 1] >= '1' &&
                def.text[i + 1] <= '9') {
                const auto which = static_cast<std::size_t>(def.text[i + 1] - '1');
                // A level that has had no item yet shows its start value without being counted, so
                // a list opening at the second level can still read 1.1.
                const int value =
                    counters.used[which] ? counters.values[which] : levels[which].start;
                label += FormatListNumber(value, levels[which].format);
                ++i;
            } else {
                label += def.text[i];
            }
        }
        return label;
    }

    void ReadParagraph(pugi::xml_node pNode, Paragraph& p, int depth) {
        const pugi::xml_node pPr = Child(pNode, "pPr");
        std::string styleId = AttrText(Child(pPr, "pStyle"), "val");
        if (styleId.empty()) styleId = defaultParagraphStyle_;
        int outline = 9;
        std::string numId;
        int level = 0;
        const auto chain = Chain(styleId);
        // The defaults come first, then the style chain from its base, then the paragraph's own
        // properties, so the closest setting wins.
        ApplyPPr(defaultPPr_, p, outline, numId, level);
        for (const StyleDef* def : chain) ApplyPPr(def->pPr, p, outline, numId, level);
        ApplyPPr(pPr, p, outline, numId, level);
        if (!chain.empty()) {
            const std::string& name = chain.back()->name;
            // Style names were put in lower case when loaded, so "Heading 3" matches here; it
            // gives outline 2 and heading level 3. The test looks at the paragraph's own style,
            // not its bases, and overrides an outline level set elsewhere.
            if (name.size() == 9 && name.rfind("heading ", 0) == 0 && name[8] >= '1' &&
                name[8] <= '6') {
                outline = name[8] - '1';
            }
        }
        // Outlines 6 to 8 are valid levels but give no heading, as does 9.
        if (outline >= 0 && outline <= 5) p.headingLevel = outline + 1;

        ParagraphContext context;
        context.styleId = styleId;
        context.base = &ParagraphStyleRun(styleId, tableStyle_);
        // Formatting of the paragraph mark. The list label starts from it as well, so a bold mark
        // makes a bold label unless the list level says otherwise.
        RunProps mark = *context.base;
        ApplyRPr(Child(pPr, "rPr"), mark);
        p.markStyle = mark.style;
        // List 0 is how a paragraph takes itself out of the list its style gives it.
        if (!numId.empty() && numId != "0") {
            RunProps labelProps = mark;
            // The list's own indents apply unless the paragraph sets its own.
            const bool ownIndent = static_cast<bool>(Child(pPr, "ind"));
            // Saved because ListLabel overwrites both values in p. Either attribute on the
            // paragraph's own ind element restores the pair.
            const double indent = p.indentPt;
            const double firstLine = p.firstLinePt;
            p.listLabel = ListLabel(numId, level, labelProps, p);
            if (ownIndent) {
                p.indentPt = indent;
                p.firstLinePt = firstLine;
            }
            p.labelStyle = labelProps.style;
            // When neither list nor paragraph gives an indent, one is made up: level 1 gets 72 pt,
            // with the label hanging 18 pt to the left of the text.
            if (!p.listLabel.empty() && p.indentPt == 0 && p.firstLinePt == 0) {
                p.indentPt = 36.0 * (level + 1);
                p.firstLinePt = -18.0;
            }
        }
        Inlines(pNode, context, p, std::string(), depth + 1);
    }

    // Searches from the innermost field outwards, so a field without a link inside a hyperlink's
    // result still carries the hyperlink.
    std::string CurrentFieldLink() const {
        for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
            if (!it->link.empty()) return it->link;
        }
        return {};
    }

    // One enclosing field that has not reached its separator is enough. The result of a field
    // nested in an instruction is part of that instruction, not visible text.
    bool InFieldInstruction() const {
        for (const Field& f : fields_) {
            if (!f.inResult) return true;
        }
        return false;
    }

    // Walks the runs of a paragraph, handing the link down through wrappers. Elements not listed,
    // such as deletions and the paragraph properties, add nothing.
    void Inlines(pugi::xml_node parent, const ParagraphContext& context, Paragraph& p,
                 const std::string& link, int depth) {
        Enter(depth);
        for (pugi::xml_node n : parent.children()) {
            if (n.type() != pugi::node_element) continue;
            const std::string_view name = LocalName(n.name());
            if (name == "r") {
                Run(n, context, p, link, depth + 1);
            } else if (name == "hyperlink") {
                std::string target;
                const std::string id = AttrText(n, "id");
                if (const auto rel = relationships_.find(id);
                    !id.empty() && rel != relationships_.end()) {
                    target = rel->second.target;
                }
                const std::string anchor = AttrText(n, "anchor");
                // A hyperlink with only an anchor becomes "#name", a place in the same page.
                if (!anchor.empty()) target += "#" + anchor;
                const std::string safe = SafeLink(target);
                // When SafeLink gives nothing, the text is kept and the surrounding link, if there
                // is one, stays in force.
                Inlines(n, context, p, safe.empty() ? link : safe, depth + 1);
            } else if (name == "fldSimple") {
                const std::string fieldLink = FieldLink(AttrText(n, "instr"));
                Inlines(n, context, p, fieldLink.empty() ? link : fieldLink, depth + 1);
            } else if (name == "sdt") {
                Inlines(Child(n, "sdtContent"), context, p, link, depth + 1);
            } else if (name == "smartTag" || name == "customXml" || name == "ins" ||
                       name == "moveTo" || name == "dir" || name == "bdo") {
                Inlines(n, context, p, link, depth + 1);
            }
        }
    }

    void Add(Paragraph& p, InlineKind kind, const RunProps& props, const std::string& link,
             std::string text = {}, int picture = -1) {
        Inline item;
        item.kind = kind;
        item.style = props.style;
        // A link from an enclosing element wins; only without one is the open complex field asked.
        item.link = link.empty() ? CurrentFieldLink() : link;
        item.text = std::move(text);
        item.picture = picture;
        p.inlines.push_back(std::move(item));
    }

    // Fields are kept in the reader rather than in this call, because a field may begin in one run
    // or paragraph and end in another.
    void Run(pugi::xml_node r, const ParagraphContext& context, Paragraph& p,
             const std::string& link, int depth) {
        Enter(depth);
        const RunProps props = RunFormatting(context, Child(r, "rPr"));
        for (pugi::xml_node n : r.children()) {
            if (n.type() != pugi::node_element) continue;
            const std::string_view name = LocalName(n.name());
            if (name == "fldChar") {
                const std::string type = AttrText(n, "fldCharType");
                if (type == "begin") {
                    // Beyond 64 nested fields only a count is kept, so that each end mark still
                    // meets its own begin. The end of the 65th lowers the count, and the next one
                    // removes the 64th from the stack.
                    if (fields_.size() < 64)
                        fields_.emplace_back();
                    else
                        ++overflowFields_;
                } else if (type == "separate") {
                    if (overflowFields_ == 0 && !fields_.empty()) {
                        // From here on the field's content is its visible result, and the
                        // instruction is complete enough to read the link from.
                        fields_.back().inResult = true;
                        fields_.back().link = FieldLink(fields_.back().instruction);
                    }
                } else if (type == "end") {
                    // An end mark without an open field is ignored.
                    if (overflowFields_ > 0)
                        --overflowFields_;
                    else if (!fields_.empty())
                        fields_.pop_back();
                }
                continue;
            }
            if (name == "instrText") {
                // Instruction text may come in pieces over several runs. The size test stops a
                // field from growing without bound.
                if (overflowFields_ == 0 && !fields_.empty() && !fields_.back().inResult &&
                    fields_.back().instruction.size() < 4096) {
                    fields_.back().instruction += n.child_value();
                }
                continue;
            }
            // Comes after the field marks on purpose: a hidden run may still open or close a
            // field, and skipping that would leave the stack out of step.
            if (props.hidden || InFieldInstruction()) continue;
            if (name == "t") {
                Add(p, InlineKind::Text, props, link, n.child_value());
            } else if (name == "tab" || name == "ptab") {
                Add(p, InlineKind::Tab, props, link);
            } else if (name == "br") {
                const std::string type = AttrText(n, "type");
                // Any break other than a page break, including one without a type, becomes a line
                // break.
                Add(p, type == "page" ? InlineKind::PageBreak : InlineKind::LineBreak, props, link);
            } else if (name == "cr") {
                Add(p, InlineKind::LineBreak, props, link);
            } else if (name == "noBreakHyphen") {
                Add(p, InlineKind::Text, props, link, "\u2011");
            } else if (name == "sym") {
                // The attribute is hexadecimal, and the mask keeps the 21 bits a code point can
                // need. Control codes and unreadable values leave the symbol empty. The result
                // takes the same route as list bullets.
                const auto code = static_cast<char32_t>(
                    std::strtoul(AttrText(n, "char").c_str(), nullptr, 16) & 0x1FFFFF);
                std::string symbol;
                if (code >= 0x20) utf8::Append(symbol, code);
                Add(p, InlineKind::Text, props, link, BulletText(symbol));
            } else if (name == "drawing" || name == "pict" || name == "object") {
                Pictures(n, p, props, link, depth + 1);
            } else if (name == "AlternateContent") {
                // The element holds one object in alternative forms. The fallback is read only
                // when the choice produced nothing, or the same picture would appear twice.
                const std::size_t before = p.inlines.size();
                const pugi::xml_node choice = Child(n, "Choice");
                Pictures(choice, p, props, link, depth + 1);
                if (p.inlines.size() == before)
                    Pictures(Child(n, "Fallback"), p, props, link, depth + 1);
            }
        }
    }

    // Pictures under a drawing, VML picture or embedded object: each blip or image data
    // that names a picture part of the package.
    void Pictures(pugi::xml_node node, Paragraph& p, const RunProps& props, const std::string& link,
                  int depth) {
        // Size and description start empty for each drawing, so nothing is carried over from the
        // one before.
        Enter(depth);
        double widthPt = 0;
        double heightPt = 0;
        std::string description;
        FindPictures(node, p, props, link, widthPt, heightPt, description, depth);
    }

    // Reads a CSS-like text: "width:120pt;height:60pt" gives 120 and 60. Missing, zero or negative
    // sizes leave the values passed in untouched.
    static void VmlSize(const std::string& style, double& width, double& height) {
        std::size_t start = 0;
        while (start < style.size()) {
            const auto end = style.find(';', start);
            const std::string declaration =
                style.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const auto colon = declaration.find(':');
            if (colon != std::string::npos) {
                const std::string key = AsciiLowerText(TrimText(declaration.substr(0, colon)));
                const double value = LengthToPoints(declaration.substr(colon + 1));
                if (key == "width" && value > 0) width = value;
                if (key == "height" && value > 0) height = value;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }

    // Size and description are shared by reference through the recursion. They are usually found
    // in elements ahead of the picture itself, so the walk has to keep document order.
    void FindPictures(pugi::xml_node node, Paragraph& p, const RunProps& props,
                      const std::string& link, double& widthPt, double& heightPt,
                      std::string& description, int depth) {
        Enter(depth);
        for (pugi::xml_node n : node.children()) {
            if (n.type() != pugi::node_element) continue;
            const std::string_view name = LocalName(n.name());
            if (name == "extent") {
                // Extents are in English Metric Units, 12700 to the point: 1270000 gives 100 pt.
                // Both sides must be usable, or neither is taken.
                const double cx = LeadingNumber(Attr(n, "cx").value()) / 12700.0;
                const double cy = LeadingNumber(Attr(n, "cy").value()) / 12700.0;
                if (std::isfinite(cx) && std::isfinite(cy) && cx > 0 && cy > 0 && cx < 20000 &&
                    cy < 20000) {
                    widthPt = cx;
                    heightPt = cy;
                }
            } else if (name == "docPr") {
                description = AttrText(n, "descr");
                if (description.empty()) description = AttrText(n, "title");
            } else if (name == "shape") {
                VmlSize(AttrText(n, "style"), widthPt, heightPt);
            } else if (name == "txbxContent" || name == "textbox") {
                continue;  // text boxes are not pictures
            }
            if (name == "blip" || name == "imagedata") {
                std::string id = AttrText(n, "embed");
                // A blip names its part with embed, VML image data with id.
                if (id.empty()) id = AttrText(n, "id");
                const int index = PictureOf(id);
                if (index >= 0) {
                    Picture& picture = doc_.pictures[static_cast<std::size_t>(index)];
                    // A part used several times has one entry, so the first use with a size sets
                    // it for all.
                    if (picture.widthPt == 0) {
                        picture.widthPt = widthPt;
                        picture.heightPt = heightPt;
                    }
                    if (picture.description.empty()) picture.description = description;
                    Add(p, InlineKind::Picture, props, link, {}, index);
                }
                // Nothing below the picture element is searched, so it adds one picture at most.
                continue;
            }
            FindPictures(n, p, props, link, widthPt, heightPt, description, depth + 1);
        }
    }

    // Turns a relationship id into an index in doc_.pictures, or -1 when there is nothing to show.
    // The cache is keyed by part, so two ids for one part share the picture. External targets are
    // never fetched.
    int PictureOf(const std::string& id) {
        const auto rel = relationships_.find(id);
        if (id.empty() || rel == relationships_.end() || rel->second.external) return -1;
        const std::string part = ResolvePartPath(folder_, rel->second.target);
        if (const auto known = pictureParts_.find(part); known != pictureParts_.end()) {
            return known->second;
        }
        // Past the picture limit further pictures are left out and the text goes on. Those already
        // loaded are found above and still work.
        if (doc_.pictures.size() >= limits_.maxPictures || !zip_.Has(part)) return -1;
        Picture picture;
        std::string why;
        if (!zip_.Read(part, picture.bytes, why)) {
            // A picture past the inflation limits is a bomb, not a missing picture.
            why_ = why;
            // The walk continues, and Read fails the document at its end. The -1 stored for the
            // part prevents a second attempt.
            pictureError_ = true;
            pictureParts_[part] = -1;
            return -1;
        }
        picture.fileName = PictureFileName(doc_.pictures.size() + 1, part);
        doc_.pictures.push_back(std::move(picture));
        const int index = static_cast<int>(doc_.pictures.size() - 1);
        pictureParts_[part] = index;
        return index;
    }

    // The target is kept as written: pictures and the theme resolve it against folder_, hyperlinks
    // use it directly.
    struct Relationship {
        std::string type;
        std::string target;
        bool external = false;
    };

    // Zip and document are references and have to outlive the reader; the limits are copied.
    DocumentZip& zip_;
    Document& doc_;
    ReadLimits limits_;
    std::string folder_;
    std::string why_;
    bool pictureError_ = false;
    int depthLimit_ = 0;
    std::unordered_map<std::string, Relationship> relationships_;
    // These two trees must stay members: the style and list tables hold nodes that point into
    // them.
    pugi::xml_document styles_;
    pugi::xml_document numbering_;
    pugi::xml_node defaultRPr_;
    pugi::xml_node defaultPPr_;
    std::unordered_map<std::string, StyleDef> styleDefs_;
    std::string defaultParagraphStyle_;
    std::string defaultCharacterStyle_;
    std::string defaultTableStyle_;
    // Style of the table being read, empty outside tables.
    std::string tableStyle_;
    std::string majorFont_;
    std::string minorFont_;
    std::unordered_map<std::string, RunProps> paragraphRuns_;
    std::unordered_map<std::string, std::vector<const StyleDef*>> characterChains_;
    std::unordered_map<std::string, AbstractList> abstractLists_;
    std::unordered_map<std::string, ListInstance> lists_;
    // Keyed by abstract list id, unlike startedLists_, which holds instance ids.
    std::unordered_map<std::string, ListCounters> counters_;
    std::set<std::string> startedLists_;
    std::vector<Field> fields_;
    int overflowFields_ = 0;
    std::unordered_map<std::string, int> pictureParts_;
};

}  // namespace

// A fresh reader for each call, so no counters or caches pass from one document to the next.
bool ReadDocx(DocumentZip& zip, Document& doc, std::string& why, const ReadLimits& limits) {
    DocxReader reader(zip, doc, limits);
    return reader.Read(why);
}

}  // namespace varnolt::document
