#pragma once
// The records that name a format and a format handler, on which the format table,
// the handlers and the registry of registry/ are built (FormatTable.h says what the
// room is for).

#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <cstdint>

namespace quillmere {

class MorphologyFormatDetails {
public:
    String m_sName;
    // A file-dialog wildcard; empty in every description this system builds.
    String m_sFileWildcard;

    MorphologyFormatDetails() = default;
    explicit MorphologyFormatDetails(StringView name);

    String getName() const { return m_sName; }
    String getFileWildcard() const { return m_sFileWildcard; }
    // StringView::hash of the name.
    NameHash getFormatId() const { return m_sName.hash(); }
};

enum HandlerType : int32_t {
    BuiltIn = 0,
    PlugIn = 1,
};

class MorphologyHandlerDetails {
public:
    HandlerType m_nType = BuiltIn;
    NameHash m_formatId;
    String m_sName;
    VersionInfo m_version;

    MorphologyHandlerDetails() = default;
    MorphologyHandlerDetails(HandlerType type, NameHash formatId, StringView name, const VersionInfo& version);

    NameHash getFormatId() const { return m_formatId; }
    String getName() const { return m_sName; }
    HandlerType getType() const { return m_nType; }
    VersionInfo getVersion() const { return m_version; }
};

} // namespace quillmere
