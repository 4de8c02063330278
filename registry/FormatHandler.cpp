/*
 * Builds handlers over the format table's rows and runs their operations, each with default
 * options. createForBuiltInFormat turns the table's answering stubs into null pointers, so the
 * can-queries report only real operations, and each operation answers false or NoContentTest when
 * its pointer is null. A handler made from a row exports through exportBuiltInFormat, which
 * reports what the files leave out after a successful write.
 */
#include "registry/FormatHandler.h"

#include "core/options/Options.h"

namespace quillmere {

HardCodedMorphologyHandler::HardCodedMorphologyHandler(const MorphologyHandlerDetails& details,
                                                       FormatImportFunction importFunction,
                                                       FormatExportFunction exportFunction,
                                                       FormatValidateFunction validateFunction)
    : MorphologyFormatHandler(details), m_pImport(importFunction), m_pExport(exportFunction),
      m_pValidate(validateFunction)
{
}

HardCodedMorphologyHandler* HardCodedMorphologyHandler::createForBuiltInFormat(int32_t index)
{
    // Guards the table lookups below, whose getters would otherwise return stubs or empty details.
    if (index < 0 || index >= builtInFormatCount)
        return nullptr;
    // The table's answering stubs stand for absent operations.
    FormatImportFunction importFunction = hasBuiltInImport(index) ? getBuiltInImportFunction(index) : nullptr;
    FormatExportFunction exportFunction = hasBuiltInExport(index) ? getBuiltInExportFunction(index) : nullptr;
    FormatValidateFunction validateFunction =
        hasBuiltInContentTest(index) ? getBuiltInValidateFunction(index) : nullptr;
    // Allocated with new: the caller owns the handler.
    auto* handler = new HardCodedMorphologyHandler(getBuiltInHandlerDetails(index), importFunction, exportFunction,
                                                   validateFunction);
    handler->m_nBuiltInFormat = index;
    return handler;
}

bool HardCodedMorphologyHandler::importMorphology(Input& input, MorphologyData& model)
{
    if (!m_pImport)
        return false;
    ImportOptions options;
    return m_pImport(input, model, &options);
}

bool HardCodedMorphologyHandler::exportMorphology(Output& output, MorphologyData& model)
{
    if (!m_pExport)
        return false;
    ExportOptions options;
    // exportBuiltInFormat runs the same writer, then reports the losses only when it succeeded.
    if (m_nBuiltInFormat >= 0)
        return exportBuiltInFormat(m_nBuiltInFormat, output, model, &options);
    return m_pExport(output, model, &options);
}

int32_t HardCodedMorphologyHandler::validate(Input& input)
{
    if (!m_pValidate)
        return NoContentTest;
    ValidationOptions options;
    // Non-strict, as in detectFormat.
    options.m_bStrict = false;
    return m_pValidate(input, &options);
}

} // namespace quillmere
