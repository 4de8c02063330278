/*
 * Exercises the table of built-in morphology formats by index. It checks each row's name, id and
 * handler record, its capability flags, and the stub functions that fill missing operations. It
 * also checks the answers for indices outside the table and format detection from raw bytes or an
 * input stream. The tests call only free functions over the table, so no registry or folder set-up
 * is needed; file import is tried only against a path that cannot be opened.
 */
#include "registry/FormatTable.h"

#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatDetails.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

// Names in table index order, sized by builtInFormatCount, so adding, removing or reordering a
// built-in format means editing this list to match; its 29 entries put ImarisHDF at 8 and SWC at
// 23.
const char* const expectedNames[builtInFormatCount] = {
    "Amaral",     "AmiraMesh",      "ArborVitae",   "Douglas3D",
    "Eutectics",  "Genesis",        "Glasgow",      "GulyasTree",
    "ImarisHDF",  "Korogod",        "MaxSim",       "NeurolucidaASC",
    "NeurolucidaASCClassic",        "NeurolucidaDAT", "NeurolucidaDATClassic",
    "NeurolucidaXML", "NeuroML",    "NeuronHOC",    "NeuroZoom",
    "Nevin",      "NINDS3D",        "Oxford",       "PSICS",
    "SWC",        "Bannister",      "NeuronJ",      "Douglas1D",
    "GulyasSeg1D", "NINDS1D",
};

} // namespace

TEST(FormatTable, NamesIdsAndHandlerRecordsInIndexOrder)
{
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        SCOPED_TRACE(index);
        const MorphologyFormatDetails& details = getBuiltInFormatDetails(index);
        EXPECT_STREQ(details.m_sName.c_str(), expectedNames[index]);
        EXPECT_TRUE(details.m_sFileWildcard.isEmpty());
        // This check and the one on FormatSWC below both pass only if hashing ignores case, since
        // the name here is "SWC" and there it is "swc".
        EXPECT_EQ(getBuiltInFormatId(index), StringView(expectedNames[index]).hash());
        EXPECT_TRUE(getBuiltInFormatName(index).equalsText(expectedNames[index]));

        const MorphologyHandlerDetails& handler = getBuiltInHandlerDetails(index);
        EXPECT_EQ(handler.m_nType, BuiltIn);
        EXPECT_EQ(handler.m_formatId, StringView(expectedNames[index]).hash());
        EXPECT_EQ(std::string(handler.m_sName.c_str()), std::string("BuiltIn ") + expectedNames[index]);
        EXPECT_STREQ(handler.m_version.tag.c_str(), "KRV");
        EXPECT_EQ(handler.m_version.major, 1);
        EXPECT_EQ(handler.m_version.minor, 0);
        EXPECT_EQ(handler.m_version.patch, 0);
    }
    EXPECT_EQ(getBuiltInFormatId(FormatSWC), StringView("swc").hash());
    EXPECT_STREQ(getBuiltInHandlerDetails(0).m_sName.c_str(), "BuiltIn Amaral");
}

TEST(FormatTable, CapabilityRows)
{
    // Indices of the 14 formats flagged as holding only bifurcations; index 8, ImarisHDF, is the
    // single format that cannot import from an input stream.
    const std::set<int32_t> bifurcationsOnly = {2, 3, 4, 7, 10, 12, 14, 19, 20, 21, 24, 26, 27, 28};
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        EXPECT_EQ(isBifurcationsOnlyFormat(index), bifurcationsOnly.count(index) == 1) << index;
        EXPECT_EQ(canImportFromInput(index), index != 8) << index;
    }
}

TEST(FormatTable, EveryEntryIsFilledAndStubsOnlyAnswer)
{
    test::CapturingSink sink;
    const char text[] = "not a morphology";
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        const FormatFunctions& row = builtInFormatFunctions[index];
        EXPECT_NE(row.m_pImport, nullptr);
        EXPECT_NE(row.m_pImportFromFile, nullptr);
        EXPECT_NE(row.m_pExport, nullptr);
        EXPECT_NE(row.m_pValidate, nullptr);
        // Where a row has no content test, the stub answers 0 for plain text.
        if (!hasBuiltInContentTest(index)) {
            InputMem input(text, int32_t(sizeof(text) - 1), false);
            EXPECT_EQ(validateBuiltInFormat(index, input, nullptr), 0) << index;
        }
        if (!hasBuiltInExport(index)) {
            char buffer[8];
            OutputMem output(buffer, int32_t(sizeof(buffer)));
            MorphologyData model;
            EXPECT_FALSE(exportBuiltInFormat(index, output, model, nullptr)) << index;
            // An export stub must write nothing: the output cursor stays at the buffer start.
            EXPECT_EQ(output.m_pCurrent, output.m_pStart) << index;
        }
    }
    // Formats that never have the operation.
    InputMem input(text, int32_t(sizeof(text) - 1), false);
    EXPECT_EQ(validateBuiltInFormat(FormatGulyasSeg1D, input, nullptr), 0);
    EXPECT_FALSE(hasBuiltInContentTest(FormatGulyasSeg1D));
    // ImarisHDF, Bannister, NeuronJ and GulyasSeg1D are the indices without an export.
    for (int32_t index : {8, 24, 25, 27}) {
        EXPECT_FALSE(hasBuiltInExport(index)) << index;
        char buffer[8];
        OutputMem output(buffer, int32_t(sizeof(buffer)));
        MorphologyData model;
        EXPECT_FALSE(exportBuiltInFormat(index, output, model, nullptr)) << index;
    }
    MorphologyData model;
    EXPECT_FALSE(importBuiltInFormat(FormatImarisHDF, input, model, nullptr));
    EXPECT_FALSE(hasBuiltInImport(FormatImarisHDF));
    // No stub may send a message, since the sink stays empty after all these calls.
    EXPECT_TRUE(sink.m_messages.empty());

    EXPECT_TRUE(hasBuiltInImport(FormatSWC));
    EXPECT_TRUE(hasBuiltInImportFromFile(FormatSWC));
    EXPECT_TRUE(hasBuiltInExport(FormatSWC));
    EXPECT_TRUE(hasBuiltInContentTest(FormatSWC));
}

// What the failure says is tested with the shared file-import helper.
TEST(FormatTable, ImportFromAFileThatCannotBeOpenedFails)
{
    // Every index must fail and leave all three parts of the model empty, including indices whose
    // row has no file import.
    test::CapturingSink sink;
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        MorphologyData model;
        EXPECT_FALSE(importBuiltInFormatFromFile(index, "/nonexistent/quillmere/file.any", model, nullptr)) << index;
        EXPECT_TRUE(model.m_somas.empty() && model.m_dendrites.empty() && model.m_axons.empty());
    }
}

// A bad index answers like a missing operation instead of calling through garbage.
TEST(FormatTable, IndicesOutsideTheTableAnswerLikeStubs)
{
    const int32_t badIndices[] = {-1, builtInFormatCount, 1000, INT32_MIN, INT32_MAX};
    for (int32_t index : badIndices) {
        SCOPED_TRACE(index);
        // Valid SWC text, so a false answer can only come from the index, not from the content.
        const char text[] = "1 1 0 0 0 1 -1\n";
        InputMem input(text, int32_t(sizeof(text) - 1), false);
        MorphologyData model;
        char buffer[64];
        OutputMem output(buffer, int32_t(sizeof(buffer)));
        EXPECT_EQ(validateBuiltInFormat(index, input, nullptr), 0);
        EXPECT_FALSE(importBuiltInFormat(index, input, model, nullptr));
        EXPECT_FALSE(importBuiltInFormatFromFile(index, "/dev/null", model, nullptr));
        EXPECT_FALSE(exportBuiltInFormat(index, output, model, nullptr));
        // Bad indices are routed to the same stub functions that fill missing operations in the
        // table.
        EXPECT_EQ(getBuiltInImportFunction(index), &importNotAvailable);
        EXPECT_EQ(getBuiltInExportFunction(index), &exportNotAvailable);
        EXPECT_EQ(getBuiltInValidateFunction(index), &validateNotAvailable);
        EXPECT_FALSE(isBifurcationsOnlyFormat(index));
        EXPECT_FALSE(canImportFromInput(index));
        EXPECT_FALSE(hasBuiltInImport(index));
        EXPECT_FALSE(hasBuiltInImportFromFile(index));
        EXPECT_FALSE(hasBuiltInExport(index));
        EXPECT_FALSE(hasBuiltInContentTest(index));
        // Details for a bad index come back with an empty name and a default id.
        EXPECT_EQ(getBuiltInFormatId(index), NameHash());
        EXPECT_TRUE(getBuiltInFormatDetails(index).m_sName.isEmpty());
        EXPECT_TRUE(getBuiltInHandlerDetails(index).m_sName.isEmpty());
        EXPECT_TRUE(getBuiltInFormatName(index).isEmpty());
    }
}

TEST(FormatTable, DetectionByContent)
{
    struct Case {
        const char* name;
        std::string bytes;
        int32_t expected;
    };
    // detectFormat answers the table index of the format found, or -1 when none matches. Empty and
    // whitespace-only text give -1, and the SWC sample still matches with a leading comment line.
    // The binary case passes an explicit length of 14 so the embedded zero byte stays in the
    // string.
    const Case cases[] = {
        {"empty input", "", -1},
        {"blank lines", "\n\r\n  \n", -1},
        {"SWC text", "# neuron\n1 1 0 0 0 5 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n", FormatSWC},
        {"no format", std::string("\x7f\x45\x4c\x46\x02\x01\x01\x00 binary", 14), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detectFormat(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
    // A null buffer with zero length is treated as empty input.
    EXPECT_EQ(detectFormat(nullptr, 0), -1);

    const std::string text = "1 1 0 0 0 5 -1\n2 3 1 0 0 1 1\n";
    InputMem input(text.data(), int32_t(text.size()), false);
    // The stream form gives the same index as the buffer form for SWC text.
    EXPECT_EQ(detectFormatOfInput(input), int32_t(FormatSWC));
}
