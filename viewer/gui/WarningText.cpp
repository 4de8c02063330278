/*
 * Turns morphology warnings into single lines of text for the warnings page. The warning code
 * indexes a table that gives each line's fixed prefix and which numbers follow it. warningText
 * appends the tree, branch and sample numbers and, except for tree-level warnings, the reference
 * sample's coordinates as sampleText formats them.
 */
#include "viewer/gui/WarningText.h"

#include "core/text/NumberText.h"

#include <string>

namespace quillmere {

namespace {

// FormTree stops after the tree number; FormBranch adds the branch; FormSample adds " Sample #"
// and a number; FormSecondWord adds the row's own secondWord before that number.
enum WarningForm { FormTree, FormBranch, FormSample, FormSecondWord };

struct WarningLayout {
    const char* prefix;
    WarningForm form;
    const char* secondWord;
};

// Indexed by warning code.
const WarningLayout warningLayouts[] = {
    {"Tree root point too distant.Tree #", FormTree, ""},
    {"Unary branch point: Tree #", FormBranch, ""},
    {"Trinary branch point: Tree #", FormBranch, ""},
    {"N-ary branch point with N > 3:Tree #", FormBranch, ""},
    {"Branch child is disjoint: Tree #", FormBranch, ""},
    {"Branch lies inside parent: Tree #", FormBranch, ""},
    {"Branch with 0 samples: Tree #", FormBranch, ""},
    {"\tBranch with 1 sample: Tree #", FormBranch, ""},
    {"Child much wider than parent: Tree #", FormBranch, ""},
    {"\tTerminal branch diameter too big: Tree #", FormSample, ""},
    {"\tSamples very close together: Tree #", FormSample, ""},
    {"\tUnexpectedly distant sample: Tree #", FormSample, ""},
    {"\tUnexpectedly large diameter: Tree #", FormSample, ""},
    {"\tBranch Sample with zero diameter:Tree #", FormSample, ""},
    {"\tBranch Sample with tiny diameter: Tree #", FormSample, ""},
    {"\tUnexpectedly distant marker: Tree #", FormSecondWord, "Marker #"},
    {"\tSoma Sample unexpectedly distant: Tree #", FormSecondWord, "Sample #"},
    {"\tSoma Marker unexpectedly distant: Tree #", FormSecondWord, "Marker #"},
};

void append(std::string& text, StringView part)
{
    // Copies exactly length bytes from the view, so the parts need not end in a terminator.
    text.append(part.data(), size_t(part.length()));
}

} // namespace

String sampleText(const Sample& sample)
{
    std::string text;
    append(text, floatToString(sample.x, 6));
    text += ", ";
    append(text, floatToString(sample.y, 6));
    text += ", ";
    append(text, floatToString(sample.z, 6));
    text += ", ";
    append(text, floatToString(sample.diameter, 6));
    // The length is passed explicitly instead of relying on a terminator.
    return String(text.data(), int32_t(text.size()));
}

String warningText(const MorphologyWarning& warning)
{
    const int32_t code = int32_t(warning.m_nCode);
    // Codes outside the table, whether negative or past its last row, give an empty string instead
    // of a read beyond it.
    if (code < 0 || code >= int32_t(sizeof(warningLayouts) / sizeof(warningLayouts[0])))
        return String();
    const WarningLayout& layout = warningLayouts[code];
    std::string text = layout.prefix;
    // Tree and branch indices are printed one-based, while the sample index is printed as stored.
    // For a FormSample warning with tree 0, branch 3 and sample 5, the line is the prefix, the
    // tree number 1, then " Branch #4 Sample #5 (ref. sample: ...)".
    append(text, unsignedToString(uint32_t(warning.m_nTree + 1), 2));
    if (layout.form != FormTree) {
        text += " Branch #";
        append(text, unsignedToString(uint32_t(warning.m_nBranch + 1)));
        if (layout.form == FormSample) {
            text += " Sample #";
            append(text, unsignedToString(uint32_t(warning.m_nSample)));
        } else if (layout.form == FormSecondWord) {
            text += layout.secondWord;
            append(text, unsignedToString(uint32_t(warning.m_nSample)));
        }
        text += " (ref. sample: ";
        append(text, sampleText(warning.m_sample));
        text += ")";
    }
    return String(text.data(), int32_t(text.size()));
}

} // namespace quillmere
