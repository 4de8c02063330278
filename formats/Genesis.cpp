#include "formats/Genesis.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/OneLine.h"
#include "core/text/String.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace quillmere {

namespace {

// Matched by prefix in this order: "*double_endpoint_off" must stand before
// "*double_endpoint".
static const char* const genesisCommands[] = {
    "*relative",         "*absolute",        "*polar",
    "*cartesian",        "*lambda_warn",     "*lambda_unwarn",
    "*double_endpoint_off", "*double_endpoint", "*spherical",
    "*cylindrical",      "*symmetric",       "*asymmetric",
    "*set_compt_param",  "*set_global",      "*start_cell",
    "*append_to_cell",   "*makeproto",       "*compt",
    "*memb_factor",      "*add_spines",      "*rand_spines",
    "*mrand_spines",     "*fixed_spines",    "*mfixed_spines",
    "*rand_branches",
};
constexpr int32_t genesisCommandCount = int32_t(sizeof(genesisCommands) / sizeof(genesisCommands[0]));
constexpr int32_t noGenesisCommand = 26;

enum GenesisCommand : int32_t {
    CommandRelative = 0,
    CommandAbsolute = 1,
    CommandPolar = 2,
    CommandDoubleEndpointOff = 6,
    CommandDoubleEndpoint = 7,
    FirstUnsupportedCommand = 13,
    LastUnsupportedCommand = 16,
    FirstSpineCommand = 18,
    LastSpineCommand = 24,
};

int32_t findGenesisCommand(StringView line)
{
    for (int32_t index = 0; index < genesisCommandCount; ++index) {
        if (line.startsWith(genesisCommands[index]))
            return index;
    }
    return noGenesisCommand;
}

// Removes "//" comments and "/* ... */" comments, which may span lines, as the
// simulator's own parser does; a block comment leaves a blank so no two words join.
class CommentStripper {
public:
    StringView strip(StringView line)
    {
        if (!m_bInBlock && line.findChar('/') < 0)
            return line;
        m_text.clear();
        const int32_t length = line.length();
        int32_t i = 0;
        while (i < length) {
            if (m_bInBlock) {
                const int32_t close = line.find("*/", i);
                if (close < 0)
                    break;
                m_bInBlock = false;
                i = close + 2;
                continue;
            }
            const char c = line[i];
            if (c == '/' && i + 1 < length && line[i + 1] == '/')
                break;
            if (c == '/' && i + 1 < length && line[i + 1] == '*') {
                m_bInBlock = true;
                m_text.push_back(' ');
                i += 2;
                continue;
            }
            m_text.push_back(c);
            ++i;
        }
        return StringView(m_text.data(), int32_t(m_text.size()));
    }

private:
    bool m_bInBlock = false;
    std::string m_text;
};

} // namespace

// ---- Content test --------------------------------------------------------------

int32_t validateGenesis(Input& input, const ValidationOptions* /*options*/)
{
    CommentStripper comments;
    int32_t counted = 0;
    ContentWindow window(input);
    StringView line;
    while (counted < 8 && window.nextLine(line)) {
        StringView text = comments.strip(line).trim();
        if (text.isEmpty())
            continue;
        if (text[0] == '*')
            return findGenesisCommand(text) == noGenesisCommand ? 0 : 3;
        ++counted;
    }
    return 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

enum CompartmentKind : int32_t {
    KindNone = 0,
    KindSoma = 1,
    KindAxon = 2,
    KindDendrite = 3,
    KindUnknown = 4,
};

struct Compartment {
    int32_t kind = KindUnknown;
    bool apical = false;
};

std::string lowerCase(StringView text)
{
    std::string lower(text.data(), size_t(text.length()));
    for (char& c : lower)
        c = asciiLower(c);
    return lower;
}

class GenesisReader {
public:
    GenesisReader(MorphologyData& model, const ImportOptions* options) : m_model(model), m_builder(model)
    {
        if (options != nullptr) {
            if (options->m_bUseSomaName && !options->m_sSomaName.isEmpty())
                m_somaPrefix = options->m_sSomaName;
            if (options->m_bUseDendriteName && !options->m_sDendriteName.isEmpty())
                m_dendritePrefix = options->m_sDendriteName;
            if (options->m_bUseAxonName && !options->m_sAxonName.isEmpty()) {
                m_axonPrefix = options->m_sAxonName;
                m_bCustomAxonName = true;
            }
        }
    }

    bool read(const char* begin, const char* end);

private:
    bool readCommand(StringView line, int32_t command);
    bool readCompartment(StringView line);
    bool readContinuation(StringView name, int32_t kind, Sample end);
    void readSomaCompartment(StringView name, StringView parent, int32_t parentKind, const Sample& start,
                             Sample end);
    bool readTreeCompartment(StringView name, StringView parent, const Compartment& compartment,
                             int32_t parentKind, const Sample& start, Sample end);
    Compartment classify(StringView name) const;
    void startTree(const Compartment& compartment);
    void addRelative(Sample& end, const Sample& base) const
    {
        if (m_bRelative) {
            end.x += base.x;
            end.y += base.y;
            end.z += base.z;
        }
    }
    // Compartments are found again by name, ignoring case; the first of a name wins.
    void recordBranch(StringView name) { m_branches.emplace(lowerCase(name), m_builder.getCurrentBranch()); }
    BranchHandle findBranch(StringView name) const
    {
        auto found = m_branches.find(lowerCase(name));
        return found == m_branches.end() ? BranchHandle() : found->second;
    }
    const Sample* findSomaPoint(StringView name) const
    {
        auto found = m_somaPoints.find(lowerCase(name));
        return found == m_somaPoints.end() ? nullptr : &found->second;
    }

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    String m_somaPrefix = "soma";
    String m_dendritePrefix = "d";
    String m_axonPrefix = "a";
    bool m_bCustomAxonName = false;
    bool m_bRelative = false;
    bool m_bDoubleEndpoint = false;
    int32_t m_previousKind = KindUnknown;
    std::unordered_map<std::string, Sample> m_somaPoints;
    std::unordered_map<std::string, BranchHandle> m_branches;
    std::vector<StringView> m_fields;
};

// "apical..." names an apical dendrite, although it starts with the axon prefix; a
// custom axon name takes precedence.
Compartment GenesisReader::classify(StringView name) const
{
    Compartment compartment;
    if (name.startsWith(m_somaPrefix))
        compartment.kind = KindSoma;
    else if (name.startsWith(m_dendritePrefix))
        compartment.kind = KindDendrite;
    else if (!m_bCustomAxonName && name.startsWith("apical")) {
        compartment.kind = KindDendrite;
        compartment.apical = true;
    } else if (name.startsWith(m_axonPrefix))
        compartment.kind = KindAxon;
    else if (name.equals("none"))
        compartment.kind = KindNone;
    return compartment;
}

bool GenesisReader::read(const char* begin, const char* end)
{
    CommentStripper comments;
    LineScanner lines(begin, end);
    StringView line;
    while (lines.nextLine(line)) {
        // Comments are followed on every line, so a skipped line cannot hide the end
        // of a block comment.
        StringView text = comments.strip(line).trim();
        if (text.isEmpty() || line[0] == '\t')
            continue;
        const int32_t command = findGenesisCommand(text);
        bool ok;
        if (command != noGenesisCommand)
            ok = readCommand(text, command);
        else if (text[0] == '*') {
            // Commands this reader does not know (such as *origin) are the simulator's
            // business, not the shape's.
            importWarning(String(StringConcat3{"Ignoring unknown command: [", text, "]"}));
            ok = true;
        } else
            ok = readCompartment(text);
        if (!ok)
            return false;
        if (m_builder.reportFailure())
            return false;
    }
    m_builder.commit();
    m_model.mergeUnaryBranches();
    m_model.duplicateLoneRootSamples();
    return true;
}

bool GenesisReader::readCommand(StringView line, int32_t command)
{
    switch (command) {
    case CommandRelative:
        m_bRelative = true;
        break;
    case CommandAbsolute:
        m_bRelative = false;
        break;
    case CommandPolar:
        importFailure("Polar coordinates not supported");
        return false;
    case CommandDoubleEndpointOff:
        m_bDoubleEndpoint = false;
        break;
    case CommandDoubleEndpoint:
        m_bDoubleEndpoint = true;
        break;
    default:
        if (command >= FirstUnsupportedCommand && command <= LastUnsupportedCommand)
            importWarning(String(StringConcat3{"Ignoring unsupported command: [", line, "]"}));
        else if (command >= FirstSpineCommand && command <= LastSpineCommand)
            importWarning(String(StringConcat3{"Ignoring spine-related command: [", line, "]"}));
        break;
    }
    return true;
}

bool GenesisReader::readCompartment(StringView line)
{
    m_fields.clear();
    FieldScanner scanner(line);
    StringView field;
    while (scanner.readToken(field))
        m_fields.push_back(field);
    const size_t needed = m_bDoubleEndpoint ? 9 : 6;
    if (m_fields.size() < needed) {
        importFailure(String(StringConcat2{"Too few compartment elements: ", intToString(int32_t(m_fields.size()))}));
        importFailure("Couldn't read compartment data");
        return false;
    }
    Sample start;
    Sample end;
    size_t endField = 2;
    if (m_bDoubleEndpoint) {
        start.x = m_fields[2].toFloat(0.0f);
        start.y = m_fields[3].toFloat(0.0f);
        start.z = m_fields[4].toFloat(0.0f);
        endField = 5;
    }
    end.x = m_fields[endField].toFloat(0.0f);
    end.y = m_fields[endField + 1].toFloat(0.0f);
    end.z = m_fields[endField + 2].toFloat(0.0f);
    end.diameter = m_fields[endField + 3].toFloat(0.0f);

    const StringView name = m_fields[0];
    const StringView parent = m_fields[1];
    Compartment compartment = classify(name);
    int32_t parentKind = classify(parent).kind;
    if (parentKind == KindNone && compartment.kind != KindSoma)
        importWarning("Root structure is not identified as soma.");
    if (compartment.kind == KindUnknown)
        compartment.kind = KindDendrite;
    if (parentKind == KindUnknown)
        parentKind = KindDendrite;

    if (parent.equals(".")) {
        if (m_previousKind == KindUnknown) {
            importFailure("Cannot have parent '.', if no previous points!");
            return false;
        }
        if (compartment.kind != m_previousKind)
            importWarning("Continuation type is not the same as the previous point type. Assuming last point type "
                          "(connectivity overrides any name-derived assumptions about compartment type)");
        return readContinuation(name, m_previousKind, end);
    }
    if (compartment.kind == KindSoma) {
        readSomaCompartment(name, parent, parentKind, start, end);
        return true;
    }
    return readTreeCompartment(name, parent, compartment, parentKind, start, end);
}

bool GenesisReader::readContinuation(StringView name, int32_t kind, Sample end)
{
    if (kind == KindSoma) {
        addRelative(end, m_builder.getCurrentSoma().lastSample());
        m_builder.addSomaSample(end.x, end.y, end.z, end.diameter);
        m_somaPoints[lowerCase(name)] = end;
        return true;
    }
    BranchHandle branch = m_builder.getCurrentBranch();
    if (!branch.isValid()) {
        importFailure("Cannot have parent '.', if no previous points!");
        return false;
    }
    addRelative(end, branch.lastSample());
    m_builder.addChildBranch(true);
    m_builder.addBranchSample(end.x, end.y, end.z, end.diameter);
    recordBranch(name);
    return true;
}

void GenesisReader::readSomaCompartment(StringView name, StringView parent, int32_t parentKind, const Sample& start,
                                        Sample end)
{
    if (parentKind == KindNone) {
        m_builder.addCylinderSoma();
        if (m_bDoubleEndpoint)
            m_builder.addSomaSample(start.x, start.y, start.z, 0.0f);
    } else if (m_builder.somaCount() == 0) {
        // A soma hung below a tree compartment (a chain whose root is a dendrite):
        // there is no soma to continue, so this one starts where its parent ends.
        Sample base;
        base = findBranch(parent).lastSample();
        m_builder.addCylinderSoma();
        if (m_bDoubleEndpoint)
            m_builder.addSomaSample(start.x, start.y, start.z, 0.0f);
        addRelative(end, base);
    } else {
        addRelative(end, m_builder.getCurrentSoma().lastSample());
    }
    m_builder.addSomaSample(end.x, end.y, end.z, end.diameter);
    m_somaPoints[lowerCase(name)] = end;
    m_previousKind = KindSoma;
}

void GenesisReader::startTree(const Compartment& compartment)
{
    if (compartment.kind == KindAxon) {
        m_builder.addAxon();
    } else {
        m_builder.addDendrite();
        if (compartment.apical)
            m_builder.markCurrentDendriteApical();
    }
}

bool GenesisReader::readTreeCompartment(StringView name, StringView parent, const Compartment& compartment,
                                        int32_t parentKind, const Sample& start, Sample end)
{
    const BranchHandle found = findBranch(parent);
    if (!found.isValid() && parentKind == KindNone) {
        startTree(compartment);
        if (m_bDoubleEndpoint)
            m_builder.addBranchSample(start.x, start.y, start.z, 0.0f);
    } else if (!found.isValid()) {
        if (parentKind != KindSoma)
            importWarning(String(
                StringConcat3{"No parent branch, but parent type doesn't seem to be soma: ", parent, "."}));
        const Sample* somaPoint = findSomaPoint(parent);
        if (somaPoint == nullptr && !m_bDoubleEndpoint) {
            importFailure(String(StringConcat2{"Cannot find sample with id: ", parent}));
            return false;
        }
        const Sample first = m_bDoubleEndpoint ? Sample(start) : *somaPoint;
        // Relative coordinates of a tree's first compartment count from its parent
        // soma compartment, as those of every later compartment count from their parent.
        if (somaPoint != nullptr)
            addRelative(end, *somaPoint);
        startTree(compartment);
        m_builder.addBranchSample(first.x, first.y, first.z, first.diameter);
    } else {
        if (parentKind == KindNone || parentKind == KindSoma)
            importWarning("Non-tree parent section, for non-root tree section!!!");
        if (compartment.kind != parentKind)
            importWarning("Tree point name suggests inconsistent parent type, continuing anyway, using parent type.");
        BranchHandle branch = m_builder.setCurrentBranch(found);
        addRelative(end, branch.lastSample());
        m_builder.addChildBranch(true);
    }
    m_builder.addBranchSample(end.x, end.y, end.z, end.diameter);
    recordBranch(name);
    m_previousKind = compartment.kind == KindAxon ? KindAxon : KindDendrite;
    return true;
}

} // namespace

bool importGenesis(Input& input, MorphologyData& model, const ImportOptions* options)
{
    GenesisReader reader(model, options);
    const WholeInput bytes(input);
    return reader.read(bytes.begin(), bytes.end());
}

bool importGenesisFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importGenesis);
}

// ---- Writer --------------------------------------------------------------------

namespace {

// A name prefix as a compartment name the simulator accepts: letters, digits and
// underscores only, so no name can end a line, open a comment or start a command.
String compartmentPrefix(bool useCustom, const String& custom, const char* standard)
{
    if (!useCustom || custom.isEmpty())
        return String(standard);
    String prefix(custom);
    for (int32_t i = 0; i < prefix.length(); ++i) {
        const char c = prefix[i];
        const bool valid = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!valid)
            prefix.replaceChar(c, '_');
    }
    return prefix;
}

class GenesisWriter {
public:
    GenesisWriter(Output& output, const ExportOptions* options) : m_options(options), m_text(output)
    {
        const bool have = options != nullptr;
        m_somaPrefix = compartmentPrefix(have && options->m_bUseSomaName, have ? options->m_sSomaName : String(),
                                         "soma");
        m_dendritePrefix = compartmentPrefix(have && options->m_bUseDendriteName,
                                             have ? options->m_sDendriteName : String(), "d");
        m_axonPrefix = compartmentPrefix(have && options->m_bUseAxonName, have ? options->m_sAxonName : String(),
                                         "a");
    }

    bool write(const MorphologyData& model);

private:
    void writeTree(const Branch* root, const String& prefix, const String& rootParent);
    void text(StringView value) { m_text.text(value); }
    void line(StringView value) { m_text.line(value); }
    // Written in place: a large cell writes millions of numbers.
    void number(float value) { m_text.written(writeFixed(m_text.room(size_t(maxNumberTextLength)), double(value), 3)); }
    void singleEndpointLine(StringView name, StringView parent, const Sample& end);
    void doubleEndpointLine(StringView name, StringView parent, const Sample& start, const Sample& end);

    const ExportOptions* m_options;
    String m_somaPrefix;
    String m_dendritePrefix;
    String m_axonPrefix;
    TextOutput m_text;
    int32_t m_nBranch = 0;
};

void GenesisWriter::singleEndpointLine(StringView name, StringView parent, const Sample& end)
{
    text(name);
    text(" \t");
    text(parent);
    text("  \t");
    number(end.x);
    for (float value : {end.y, end.z, end.diameter}) {
        text(" \t");
        number(value);
    }
    line("");
}

void GenesisWriter::doubleEndpointLine(StringView name, StringView parent, const Sample& start, const Sample& end)
{
    text(name);
    text(" \t");
    text(parent);
    for (float value : {start.x, start.y, start.z, end.x, end.y, end.z, end.diameter}) {
        text(" \t");
        number(value);
    }
    line("");
}

// Pre-order over the tree with one branch counter for the whole model. A branch that
// writes no compartment of its own passes its parent name on to its children; a root
// of one sample becomes a compartment of no length, so its children keep their place.
void GenesisWriter::writeTree(const Branch* root, const String& prefix, const String& rootParent)
{
    struct Pending {
        const Branch* branch;
        String parent;
        bool startsTree;
    };
    std::vector<Pending> pending;
    pending.push_back({root, rootParent, true});
    while (!pending.empty()) {
        Pending entry = std::move(pending.back());
        pending.pop_back();
        const Branch& branch = *entry.branch;
        const size_t count = branch.m_samples.size();
        const String stem(StringConcat2{prefix, intToString(m_nBranch)});
        ++m_nBranch;
        String last = entry.parent;
        if (entry.startsTree && count == 1) {
            last = String(StringConcat2{stem, "[0]"});
            line("*double_endpoint");
            doubleEndpointLine(last, entry.parent, branch.m_samples[0], branch.m_samples[0]);
            line("*double_endpoint_off");
        }
        for (size_t i = 1; i < count; ++i) {
            String name(StringConcat4{stem, "[", intToString(int32_t(i - 1)), "]"});
            StringView parent = i == 1 ? StringView(entry.parent) : StringView(".");
            if (i == 1 && entry.startsTree) {
                line("*double_endpoint");
                doubleEndpointLine(name, parent, branch.m_samples[0], branch.m_samples[1]);
                line("*double_endpoint_off");
            } else {
                singleEndpointLine(name, parent, branch.m_samples[i]);
            }
            last = std::move(name);
        }
        if (branch.m_pNextSibling != nullptr)
            pending.push_back({branch.m_pNextSibling, entry.parent, entry.startsTree});
        if (branch.m_pFirstChild != nullptr)
            pending.push_back({branch.m_pFirstChild, last, count == 0 && entry.startsTree});
    }
}

bool GenesisWriter::write(const MorphologyData& model)
{
    String programName;
    String programVersion;
    String fileName;
    String comment;
    if (m_options != nullptr) {
        if (m_options->m_bWriteCreator) {
            programName = oneLineText(m_options->m_sProgramName);
            programVersion = oneLineText(m_options->m_sProgramVersion);
        }
        fileName = oneLineText(m_options->m_sFileName);
        comment = oneLineText(m_options->m_sComment);
    }
    line("// Genesis readcell Morphology file");
    line(String(StringConcat5{"// Generated by ", programName, "(version ", programVersion, ")"}));
    line(String(StringConcat2{"// Original filename: ", fileName}));
    line(String(StringConcat2{"// ", comment}));
    line("//");
    line("");
    line("*absolute");
    line("*cartesian");
    line("*asymmetric");
    line("");
    line("*compt /library/compartment");

    String rootParent = m_somaPrefix;
    const Soma* soma = model.m_somas.empty() ? nullptr : &model.m_somas.front();
    if (soma != nullptr && !soma->m_samples.empty()) {
        for (size_t i = 0; i < soma->m_samples.size(); ++i) {
            rootParent = String(StringConcat4{m_somaPrefix, "[", intToString(int32_t(i)), "]"});
            singleEndpointLine(rootParent, i == 0 ? "none" : ".", soma->m_samples[i]);
        }
    } else {
        singleEndpointLine(m_somaPrefix, "none", Sample());
    }
    for (const Tree& tree : model.m_dendrites) {
        if (tree.m_pRoot != nullptr)
            writeTree(tree.m_pRoot, m_dendritePrefix, rootParent);
    }
    for (const Tree& tree : model.m_axons) {
        if (tree.m_pRoot != nullptr)
            writeTree(tree.m_pRoot, m_axonPrefix, rootParent);
    }
    return m_text.finish();
}

} // namespace

bool exportGenesis(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    GenesisWriter writer(output, options);
    return writer.write(model);
}

} // namespace quillmere
