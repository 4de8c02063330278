// Documents read in chunks: every element's members, read chunk by chunk, and the rest
// of the document are what a document parsed whole holds, wherever the chunks are cut
// (inside runs of comments, CDATA, instructions, quoted '>' or deep nesting); a text
// that does not parse fails as it fails whole, with the parser's own message.

#include "formats/XmlFormat.h"

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/NeuroML.h"
#include "formats/NeurolucidaXML.h"
#include "formats/PSICS.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"
#include "support/TreeShape.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cctype>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace quillmere {
namespace {

const XmlRunRule treeRuns[] = {{"mbf", "marker"}, {"tree", "point"}, {"tree", "spine"}, {"tree", "marker"}};

bool isMember(const char* container, const char* name)
{
    for (const XmlRunRule& rule : treeRuns) {
        if (std::string(xmlLocalName(container)) == rule.container && std::string(xmlLocalName(name)) == rule.member)
            return true;
    }
    return false;
}

std::string printed(pugi::xml_node node)
{
    std::ostringstream text;
    node.print(text, "", pugi::format_raw);
    return text.str();
}

// An element as a reader sees it: its name and attributes, its members in document
// order, then its other elements, each so described.
std::string describeWhole(pugi::xml_node element)
{
    std::string members;
    std::string others;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (isMember(element.name(), child.name()))
            members += printed(child);
        else
            others += describeWhole(child);
    }
    std::string attributes;
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute())
        attributes += std::string(" ") + attribute.name() + "=" + attribute.value();
    return std::string("(") + element.name() + attributes + " [" + members + "] " + others + ")";
}

std::string describeStreamed(XmlStream& stream, pugi::xml_node element)
{
    std::string members;
    XmlStreamedChildren chunks(stream, element);
    pugi::xml_node chunk;
    while (chunks.next(chunk)) {
        for (pugi::xml_node child = chunk.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element && isMember(element.name(), child.name()))
                members += printed(child);
        }
    }
    std::string others;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && !isMember(element.name(), child.name()))
            others += describeStreamed(stream, child);
    }
    std::string attributes;
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute())
        attributes += std::string(" ") + attribute.name() + "=" + attribute.value();
    return std::string("(") + element.name() + attributes + " [" + members + "] " + others + ")";
}

std::string describeDocumentWhole(const pugi::xml_document& document)
{
    std::string text;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            text += describeWhole(child);
    }
    return text;
}

struct Outcome {
    bool parsed = false;
    std::string description;
    std::string error;
};

Outcome readWhole(const std::string& text)
{
    InputMem input(text.data(), int32_t(text.size()), false);
    pugi::xml_document document;
    String error;
    Outcome outcome;
    outcome.parsed = parseXmlInput(input, document, nullptr, maxXmlNestingDepth, &error) == XmlParseResult::Parsed;
    outcome.description = outcome.parsed ? describeDocumentWhole(document) : "";
    outcome.error = error.c_str();
    return outcome;
}

Outcome readStreamed(const std::string& text, size_t chunkBytes)
{
    InputMem input(text.data(), int32_t(text.size()), false);
    XmlStream stream(treeRuns, true, chunkBytes);
    Outcome outcome;
    if (stream.open(input, maxXmlNestingDepth) != XmlParseResult::Parsed) {
        outcome.error = stream.error().c_str();
        return outcome;
    }
    readXmlStream(stream, [&] {
        outcome.description.clear();
        for (pugi::xml_node child = stream.document().first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element)
                outcome.description += describeStreamed(stream, child);
        }
        return stream.finish();
    });
    outcome.parsed = !stream.failed();
    if (!outcome.parsed) {
        outcome.description.clear();
        outcome.error = stream.error().c_str();
    }
    return outcome;
}

void expectSameAsWhole(const std::string& text)
{
    const Outcome whole = readWhole(text);
    for (size_t chunkBytes : {size_t(1), size_t(7), size_t(60), XmlStream::defaultChunkBytes}) {
        const Outcome streamed = readStreamed(text, chunkBytes);
        EXPECT_EQ(streamed.parsed, whole.parsed) << "chunks of " << chunkBytes << ": " << text;
        EXPECT_EQ(streamed.description, whole.description) << "chunks of " << chunkBytes << ": " << text;
        EXPECT_EQ(streamed.error, whole.error) << "chunks of " << chunkBytes << ": " << text;
    }
}

const char* const pointsAndMarkers =
    "<?xml version=\"1.0\"?>\n<mbf version=\"3.0\">\n"
    "<marker name=\"m\"><point x=\"1\"/></marker><!-- <marker name=\"no\"/> -->\n"
    "<tree type=\"Axon\">\n"
    "  <point x=\"1\" y=\"2\"/>\n  <!-- <point x=\"9\"/> -- > -->\n"
    "  <point x='3' label='a > b &lt; c'/><![CDATA[<point x=\"8\"/>]]>\n"
    "  <?pi <point x=\"7\"/> ?>text <nl:point x=\"4\"/>\n"
    "  <spine><point x=\"5\"/></spine><marker name=\"k\"><point x=\"6\"/><point x=\"6.5\"/></marker>\n"
    "  <tree><point x=\"10\"/><tree leaf=\"Normal\"><point x=\"11\"/></tree><point x=\"12\"/></tree>\n"
    "  <point x=\"13\" note=\"&quot;/>&quot;\"/>\n"
    "  <tree></tree><tree/><other><point x=\"14\"/></other>\n"
    "</tree>\n</mbf>\n";

TEST(XmlStream, MembersAndTheRestAreWhatTheWholeDocumentHolds)
{
    const std::string cases[] = {
        pointsAndMarkers,
        "<mbf/>",
        "<mbf><tree><point/></tree></mbf><!-- after --><tree><point x=\"2\"/></tree>",
        // A document type whose quoted texts look like elements: what follows it is no
        // member of them.
        "<!DOCTYPE mbf [<!ATTLIST tree a CDATA \"><tree><point x='0'/>\"><!-- <tree> --><?p <tree>?>]>"
        "<mbf><tree><point x=\"1\"/><point x=\"2\"/></tree></mbf>",
        "<!DOCTYPE mbf [<!ATTLIST tree a CDATA \"><mbf>\">]><marker name=\"q\"/><mbf><tree><point/></tree></mbf>",
        // The parser reads no further than a NUL byte: what follows the document there
        // is no part of it, even where it would not parse.
        std::string("<mbf><tree><point/></tree></mbf>\0<tree><point></tree>", 53),
        // Members that hold what looks like the end of their container.
        "<mbf><tree><point x=\"1\"><![CDATA[</tree>]]></point><point x=\"2\"><!-- </tree> --></point></tree></mbf>",
    };
    for (const std::string& text : cases)
        expectSameAsWhole(text);
}

// Branches nest as deep as the guard allows; points come before and after each
// nested branch, so that chunks end right where a deeper branch starts.
TEST(XmlStream, ChunksAtEveryLevelOfADeepNesting)
{
    std::string text = "<mbf>";
    const int32_t levels = maxXmlNestingDepth - 2;
    for (int32_t level = 0; level < levels; ++level)
        text += "<tree><point x=\"" + std::to_string(level) + "\"/>";
    for (int32_t level = levels; level-- > 0;)
        text += "<point y=\"" + std::to_string(level) + "\"/></tree>";
    text += "</mbf>";
    expectSameAsWhole(text);
}

// Cut short anywhere, or with a byte changed, a document fails as it fails whole, or
// reads as it reads whole.
TEST(XmlStream, DamagedDocumentsFailAsTheyFailWhole)
{
    const std::string text = pointsAndMarkers;
    for (size_t length = 0; length < text.size(); ++length)
        expectSameAsWhole(text.substr(0, length));
    for (size_t at = 0; at < text.size(); ++at) {
        for (char replacement : {'<', '>', '"', '/', '-', '\0'}) {
            std::string damaged = text;
            damaged[at] = replacement;
            expectSameAsWhole(damaged);
        }
    }
}

TEST(XmlStream, NestingDeeperThanTheGuardAllowsIsRefusedBeforeParsing)
{
    std::string text = "<mbf><tree>";
    for (int32_t level = 0; level < maxXmlNestingDepth; ++level)
        text += "<tree>";
    text += "<point";
    InputMem input(text.data(), int32_t(text.size()), false);
    XmlStream stream(treeRuns, true);
    EXPECT_EQ(stream.open(input, maxXmlNestingDepth), XmlParseResult::TooDeep);
}

// The readers on documents of many chunks: damaged far into a run, after chunks were
// read and warnings given, an import fails with the message of the parse of the whole
// text alone, and the target keeps what it held.
TEST(XmlStream, ReadersFailAsTheWholeTextFailsAndKeepTheTarget)
{
    struct Case {
        const char* name;
        FormatExportFunction exporter;
        FormatImportFunction importer;
        const char* failurePrefix;
        // Put after the first start tag of the tree: a warning given before the damage.
        const char* treeStart;
        const char* warned;
    };
    const Case cases[] = {
        {"NeurolucidaXML", exportNeurolucidaXML, importNeurolucidaXML, "Import failure: XML error on ",
         "<tree", "<spine><point x=\"0\"/></spine>"},
        {"PSICS", exportPSICS, importPSICS, "Import failure: PSICS: the XML does not parse: ", nullptr, nullptr},
        {"NeuroML", exportNeuroML, importNeuroML, "Import failure: NeuroML: the XML does not parse: ", nullptr,
         nullptr},
    };
    const size_t samples = 3000;
    SampleVector chain;
    for (size_t i = 0; i < samples; ++i)
        chain.push_back(test::point(float(i), float(i % 7), 0, 1));
    MorphologyData model;
    model.addDendrite()->setRoot(test::branchOf({}))->m_samples = chain;
    MorphologyData held;
    held.addAxon()->setRoot(test::branchOf({test::point(0, 0, 0, 2), test::point(5, 0, 0, 2)}));

    for (const Case& c : cases) {
        bool written = false;
        std::string text = test::exportToText(c.exporter, model, ExportOptions(), &written, 8 << 20);
        ASSERT_TRUE(written) << c.name;
        if (c.treeStart != nullptr) {
            const size_t tree = text.find(c.treeStart);
            ASSERT_NE(tree, std::string::npos) << c.name;
            text.insert(text.find('>', tree) + 1, c.warned);
        }
        ASSERT_GT(text.size(), 3 * XmlStream::defaultChunkBytes) << c.name;
        {
            MorphologyData read;
            test::CapturingSink sink;
            ASSERT_TRUE(test::importFromText(c.importer, text, read)) << c.name;
            EXPECT_FALSE(sink.hasPrefix("Import failure")) << c.name;
            EXPECT_EQ(c.warned != nullptr, sink.hasPrefix("Import warning")) << c.name;
            size_t total = 0;
            for (const Tree& tree : read.m_dendrites)
                total += tree.m_pRoot->m_samples.size();
            EXPECT_EQ(total, samples) << c.name;
        }
        // Cut short, the text around the runs does not parse; with an attribute name
        // spoilt, only the chunk of that member does not.
        for (double at : {0.1, 0.5, 0.97}) {
            const size_t cut = text.find("<", size_t(double(text.size()) * at));
            std::string spoilt = text;
            spoilt[text.find("\" ", cut) + 2] = '=';
            for (const std::string& damaged : {text.substr(0, cut + 3), spoilt}) {
                InputMem whole(damaged.data(), int32_t(damaged.size()), false);
                pugi::xml_document document;
                String error;
                ASSERT_EQ(parseXmlInput(whole, document, nullptr, maxXmlNestingDepth, &error),
                          XmlParseResult::Malformed);
                MorphologyData target = held;
                test::CapturingSink sink;
                EXPECT_FALSE(test::importFromText(c.importer, damaged, target)) << c.name << " at " << cut;
                EXPECT_EQ(sink.m_messages, std::vector<std::string>{c.failurePrefix + std::string(error.c_str())})
                    << c.name << " at " << cut;
                EXPECT_EQ(test::treesShape(target.m_axons), "(2)") << c.name;
                EXPECT_TRUE(target.m_dendrites.empty()) << c.name;
            }
        }
    }
}

// ---- Readers on both roads ---------------------------------------------------------

struct Reading {
    bool read = false;
    std::string model;
    std::vector<std::string> messages;
};

Reading readWithChunks(FormatImportFunction importer, const std::string& text, size_t chunkBytes)
{
    const ScopedXmlChunking chunking(chunkBytes);
    test::CapturingSink sink;
    MorphologyData model;
    Reading reading;
    reading.read = test::importFromText(importer, text, model);
    reading.model = test::modelText(model);
    reading.messages = sink.m_messages;
    return reading;
}

std::string coordinates(int32_t n)
{
    return "x=\"" + std::to_string(n % 211) + ".25\" y=\"" + std::to_string(n % 17) + "\" z=\"-" +
           std::to_string(n % 5) + ".5\"";
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A soma point and 3,000 points in one tree after another: each point hangs from the one
// before it, every hundredth from the soma point and every 37th from one 500 points back,
// chunks before. Parents are named in capitals: ids match ignoring case.
std::string psicsDocument(const std::function<std::string(int32_t)>& idOf)
{
    std::string text = "<CellMorphology id=\"ids\">\n<Point id=\"" + idOf(-1) +
                       "\" x=\"0\" y=\"0\" z=\"0\" r=\"5\" label=\"soma\"/>\n";
    for (int32_t n = 0; n < 3000; ++n) {
        const int32_t parent = n % 100 == 0 ? -1 : (n % 37 == 0 && n >= 500 ? n - 500 : n - 1);
        text += "<Point id=\"" + idOf(n) + "\" " + coordinates(n) + " r=\"0.5\" parent=\"" + upperCase(idOf(parent)) +
                "\" label=\"Seg" + std::to_string(n / 100 + 1) + (n % 300 < 100 ? "axon" : "dend") + "1\"/>\n";
    }
    return text + "</CellMorphology>\n";
}

// Cables typed by their own group texts and, where they have none, by the names of the
// cable groups that list them; segments in trees of 200 on a soma, spines and free points.
std::string neuroMLDocument()
{
    const int32_t segments = 2000;
    std::string text = "<morphml xmlns=\"http://morphml.org/morphml/schema\" "
                       "xmlns:meta=\"http://morphml.org/metadata/schema\">\n<cells><cell name=\"c\">\n<segments>\n"
                       "<segment id=\"0\" name=\"soma\" cable=\"0\"><proximal x=\"0\" y=\"0\" z=\"0\" diameter=\"9\"/>"
                       "<distal x=\"0\" y=\"9\" z=\"0\" diameter=\"9\"/></segment>\n";
    for (int32_t n = 1; n < segments; ++n) {
        const int32_t parent = n % 200 == 1 ? 0 : n - 1;
        text += "<segment id=\"" + std::to_string(n) + "\" name=\"s" + std::to_string(n) + "\" parent=\"" +
                std::to_string(parent) + "\" cable=\"" + std::to_string(1 + (n - 1) / 50) + "\">";
        if (parent == 0)
            text += "<proximal x=\"0\" y=\"9\" z=\"0\" diameter=\"2\"/>";
        text += "<distal " + coordinates(n) + " diameter=\"1.5\"/></segment>\n";
    }
    text += "</segments>\n<cables>\n<cable id=\"0\" name=\"soma_cable\"><meta:group>soma_group</meta:group></cable>\n";
    std::string axonGroup = "<cablegroup name=\"axon_group\">";
    for (int32_t cable = 1; cable <= (segments - 1 + 49) / 50; ++cable) {
        // Every other tree is an axon, typed only by the cable group.
        const bool axon = ((cable - 1) / 4) % 2 == 1;
        text += "<cable id=\"" + std::to_string(cable) + "\" name=\"c" + std::to_string(cable) + "\">";
        text += axon ? "<meta:group>all</meta:group>" : "<meta:group>all</meta:group><meta:group>dendrite_group</meta:group>";
        text += "</cable>\n";
        if (axon)
            axonGroup += "<cable id=\"" + std::to_string(cable) + "\"/>";
    }
    text += axonGroup + "</cablegroup>\n</cables>\n<free_points name=\"pins\">\n";
    for (int32_t n = 0; n < 600; ++n)
        text += "<point " + coordinates(n) + " diameter=\"1\"/>\n";
    text += "</free_points>\n<spines>\n";
    for (int32_t n = 3; n < segments; n += 7)
        text += "<spine parent=\"" + std::to_string(n) + "\" shape=\"thin\"><proximal " + coordinates(n) +
                " diameter=\"0.3\"/><distal " + coordinates(n + 1) + " diameter=\"0.4\"/></spine>\n";
    return text + "</spines>\n</cell></cells></morphml>\n";
}

// Markers of many names among the global markers, on the soma and along the branches
// of version 3 and 4 documents.
std::string neurolucidaXMLDocument(const char* version)
{
    const bool version4 = std::stod(version) >= 4.0;
    auto marker = [](int32_t n) {
        return "<marker type=\"" + std::string(n % 2 == 0 ? "Dot" : "OpenStar") + "\" name=\"mark " +
               std::to_string(n % 23) + "\"><point " + coordinates(n) + " d=\"1\"/></marker>\n";
    };
    std::string text = std::string("<mbf version=\"") + version + "\">\n";
    for (int32_t n = 0; n < 300; ++n)
        text += marker(n);
    text += "<contour name=\"Soma\" closed=\"true\">\n";
    for (int32_t n = 0; n < 400; ++n)
        text += "<point " + coordinates(n) + " d=\"0\"/>\n" + (n % 3 == 0 ? marker(n) : "");
    text += "</contour>\n";
    for (int32_t tree = 0; tree < 4; ++tree) {
        text += std::string("<tree type=\"") + (tree == 1 ? "Axon" : "Dendrite") + "\">\n";
        for (int32_t branch = 0; branch < 3; ++branch) {
            for (int32_t n = 0; n < 300; ++n) {
                text += "<point " + coordinates(n + branch) + " d=\"1\"/>\n";
                if (n % 5 == 0)
                    text += "<spine><point " + coordinates(n + 1) + " d=\"0.5\"/></spine>\n";
                if (n % 4 == 0)
                    text += marker(n + tree);
            }
            text += std::string(version4 ? "<branch" : "<tree") + " leaf=\"Normal\"><point x=\"1\"/>" + marker(branch) +
                    (version4 ? "</branch>" : "</tree>") + "\n" + (version4 ? "<branch>" : "<tree>") + "\n";
        }
        for (int32_t branch = 0; branch < 3; ++branch)
            text += version4 ? "</branch>\n" : "</tree>\n";
        text += "</tree>\n";
    }
    return text + "</mbf>\n";
}

// Every reader keeps what it needs of a member (ids, names, texts) past the chunk that
// holds it: read in chunks of any size, a document of many chunks gives the model and
// the messages that the text read whole gives, ids of every kind crossing chunk
// boundaries.
TEST(XmlStream, ReadersReadDocumentsInChunksAsWhole)
{
    struct Case {
        const char* name;
        FormatImportFunction importer;
        std::string text;
    };
    auto padded = [](int32_t n) {
        char text[16];
        std::snprintf(text, sizeof(text), "%09d", n + 1);
        return std::string(text);
    };
    const std::function<std::string(int32_t)> idKinds[] = {
        [](int32_t n) { return std::to_string(n + 1); },
        [](int32_t n) { return n < 0 ? std::string("rootpoint") : "p" + std::to_string(n); },
        padded,
        [](int32_t n) { return std::to_string(100000001 + n); },
        [](int32_t n) { return std::to_string(int64_t(10000000000) + n); },
        [padded](int32_t n) {
            switch ((n + 4) % 4) {
            case 0: return std::to_string(n + 1);
            case 1: return "Point " + std::to_string(n);
            case 2: return padded(n);
            default: return std::to_string(100000001 + n);
            }
        },
    };
    const char* const idKindNames[] = {"plain numbers", "words", "leading zeros", "numbers far beyond the points",
                                       "numbers of ten digits", "mixed"};
    std::vector<Case> cases;
    for (size_t kind = 0; kind < std::size(idKinds); ++kind)
        cases.push_back({idKindNames[kind], importPSICS, psicsDocument(idKinds[kind])});
    cases.push_back({"NeuroML", importNeuroML, neuroMLDocument()});
    cases.push_back({"Neurolucida XML 3", importNeurolucidaXML, neurolucidaXMLDocument("3.0")});
    cases.push_back({"Neurolucida XML 4", importNeurolucidaXML, neurolucidaXMLDocument("4.0")});
    cases.push_back({"Neurolucida XML 4 written short", importNeurolucidaXML, neurolucidaXMLDocument("4")});

    const Reading plainNumbers = readWithChunks(importPSICS, cases.front().text, ScopedXmlChunking::wholeText);
    for (const Case& c : cases) {
        ASSERT_GT(c.text.size(), 4 * XmlStream::defaultChunkBytes) << c.name;
        const Reading whole = readWithChunks(c.importer, c.text, ScopedXmlChunking::wholeText);
        ASSERT_TRUE(whole.read) << c.name << ": " << (whole.messages.empty() ? "" : whole.messages.front());
        EXPECT_EQ(whole.messages, std::vector<std::string>()) << c.name;
        // Whatever their kind, the ids name the same points.
        if (c.importer == importPSICS) {
            EXPECT_EQ(whole.model, plainNumbers.model) << c.name;
        }
        for (size_t chunkBytes : {size_t(1), size_t(1000), XmlStream::defaultChunkBytes}) {
            const Reading chunked = readWithChunks(c.importer, c.text, chunkBytes);
            EXPECT_EQ(chunked.read, whole.read) << c.name << " in chunks of " << chunkBytes;
            EXPECT_EQ(chunked.messages, whole.messages) << c.name << " in chunks of " << chunkBytes;
            EXPECT_TRUE(chunked.model == whole.model) << c.name << " in chunks of " << chunkBytes;
        }
    }
}

} // namespace
} // namespace quillmere
