#include "core/text/StringList.h"

#include "core/io/IO.h"

namespace quillmere {

StringList::StringList(Input* input, bool splitLines)
{
    readLines(input, splitLines);
}

void StringList::append(const char* data, int32_t length)
{
    m_items.emplace_back(data, length);
}

void StringList::prepend(const char* data, int32_t length)
{
    m_items.emplace_front(data, length);
}

const String& StringList::at(int32_t index) const
{
    auto it = m_items.begin();
    std::advance(it, index);
    return *it;
}

String& StringList::at(int32_t index)
{
    auto it = m_items.begin();
    std::advance(it, index);
    return *it;
}

void StringList::removeEmpty()
{
    m_items.remove_if([](const String& item) { return item.isEmpty(); });
}

String StringList::join(StringView) const
{
    return String();
}

bool StringList::readLines(Input*, bool)
{
    return false;
}

bool StringList::extractElement(StringView, StringList& content)
{
    content.clear();
    return false;
}

String StringList::getElementText(StringView)
{
    return String();
}

StringList StringList::getElementLines(StringView)
{
    return StringList();
}

StringList StringView::split(StringView) const
{
    return StringList();
}

StringList StringView::splitAtChar(char) const
{
    return StringList();
}

StringList StringView::splitAtAny(StringView) const
{
    return StringList();
}

} // namespace quillmere
