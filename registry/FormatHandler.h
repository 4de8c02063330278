#pragma once
// The registry's interface to one format: read, write, test the content and say
// which of the three it can do. Built-in handlers sit over a row of the format table,
// in the same room (FormatTable.h says what registry/ is for).

#include "registry/FormatDetails.h"
#include "registry/FormatTable.h"

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;

// Answer of MorphologyFormatHandler::validate for a handler without a content test.
constexpr int32_t NoContentTest = 4;

class MorphologyFormatHandler {
public:
    MorphologyHandlerDetails m_details;

    explicit MorphologyFormatHandler(const MorphologyHandlerDetails& details) : m_details(details) {}
    MorphologyFormatHandler(const MorphologyFormatHandler&) = delete;
    MorphologyFormatHandler& operator=(const MorphologyFormatHandler&) = delete;
    virtual ~MorphologyFormatHandler() = default;

    virtual bool importMorphology(Input& input, MorphologyData& model) = 0;
    virtual bool exportMorphology(Output& output, MorphologyData& model) = 0;
    // 3 when the input is in the format, 0 when not, NoContentTest without a test.
    virtual int32_t validate(Input& input) = 0;
    virtual bool canImport() = 0;
    virtual bool canExport() = 0;
    virtual bool canValidate() = 0;

    const MorphologyHandlerDetails& getDetails() const { return m_details; }
};

// A handler over the entry points of a built-in format. An absent (null) function
// means the format lacks that operation; the registry passes null for the table's
// answering stubs so the capability queries tell the truth.
class HardCodedMorphologyHandler : public MorphologyFormatHandler {
public:
    FormatImportFunction m_pImport = nullptr;
    FormatExportFunction m_pExport = nullptr;
    FormatValidateFunction m_pValidate = nullptr;
    // The index of the format-table row the handler was made from (-1 for none): its
    // exports go through the table's export entry, which says what the files leave out.
    int32_t m_nBuiltInFormat = -1;

    HardCodedMorphologyHandler(const MorphologyHandlerDetails& details, FormatImportFunction importFunction,
                               FormatExportFunction exportFunction, FormatValidateFunction validateFunction);

    // The handler of built-in format `index`, with the table's stubs left out; null for
    // an index outside the table.
    static HardCodedMorphologyHandler* createForBuiltInFormat(int32_t index);

    bool importMorphology(Input& input, MorphologyData& model) override;
    bool exportMorphology(Output& output, MorphologyData& model) override;
    int32_t validate(Input& input) override;
    bool canImport() override { return m_pImport != nullptr; }
    bool canExport() override { return m_pExport != nullptr; }
    bool canValidate() override { return m_pValidate != nullptr; }
};

} // namespace quillmere
