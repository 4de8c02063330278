/*
 * Constructors of the records that name a format and its handler; each only stores its arguments,
 * leaving a format's wildcard empty.
 */
#include "registry/FormatDetails.h"

namespace quillmere {

MorphologyFormatDetails::MorphologyFormatDetails(StringView name) : m_sName(name) {}

MorphologyHandlerDetails::MorphologyHandlerDetails(HandlerType type, NameHash formatId, StringView name,
                                                   const VersionInfo& version)
    : m_nType(type), m_formatId(formatId), m_sName(name), m_version(version)
{
}

} // namespace quillmere
