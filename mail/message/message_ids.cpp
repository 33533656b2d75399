#include "mail/message/message_ids.h"

std::vector<std::string> message_ids(std::string_view value) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while ((i = value.find('<', i)) != std::string_view::npos) {
        std::size_t j = i + 1;
        while (j < value.size() && value[j] > ' ' && value[j] < 0x7f && value[j] != '<' && value[j] != '>') ++j;
        if (j < value.size() && value[j] == '>' && j > i + 1 && j + 1 - i <= message_id_max) {
            out.emplace_back(value.substr(i, j + 1 - i));
            i = j + 1;
        } else {
            i = j;
        }
    }
    return out;
}

reply_ids reply_ids_of(std::string_view message_id, std::string_view references) {
    reply_ids r;
    std::vector<std::string> ids = message_ids(references);
    const std::vector<std::string> own = message_ids(message_id);
    if (!own.empty()) {
        r.in_reply_to = own.front();
        ids.push_back(own.front());
    }
    const std::size_t from = ids.size() > references_ids_max ? ids.size() - references_ids_max : 0;
    for (std::size_t k = from; k < ids.size(); ++k) {
        if (!r.references.empty()) r.references += ' ';
        r.references += ids[k];
    }
    return r;
}
