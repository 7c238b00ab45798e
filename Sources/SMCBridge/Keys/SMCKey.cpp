#include "SMCBridge/Keys/SMCKey.h"

namespace tavrix {

SMCKey SMCKey::perFan(int fanIndex, std::string_view suffix)
{
    std::string text = "F";
    text += std::to_string(fanIndex);
    text += suffix;
    return SMCKey(text);
}

std::ostream& operator<<(std::ostream& out, const SMCKey& key) { return out << key.description(); }

} // namespace tavrix
