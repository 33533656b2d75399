// The address lists of the reply-to-all page and of the return from the
// spelling check: bare addresses joined by ",".
#include "web/compose/compose_handlers.h"

#include "mail/message/addr.h"
#include "mail/message/mail_format.h"

namespace {

constexpr std::string_view k_list_separators = ", <>";

// The bare address of every token of the list that holds one, in order.
template <class Keep>
std::string joined_addresses(std::string_view list, Keep keep) {
    std::string out;
    addr_scanner scan(list, k_list_separators);
    while (std::optional<std::string> token = scan.next()) {
        std::optional<std::string> bare = addr_extract(std::string_view(*token));
        if (!bare || !keep(*bare)) continue;
        if (!out.empty()) out += ',';
        out += *bare;
    }
    return out;
}

}  // namespace

std::string addr_list_others(std::string_view list, std::string_view own) {
    return joined_addresses(list, [own](const std::string& a) { return a != own; });
}

std::string addr_list_clean(std::string_view list) {
    if (list.find('@') == std::string_view::npos) return std::string(list);
    return joined_addresses(list, [](const std::string&) { return true; });
}
