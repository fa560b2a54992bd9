/*
 * Decides whether a job text may be run, stopping at the first rule it breaks. Key presence is
 * tested before any value is parsed, because the later steps dereference what FindKey returns
 * without testing it again. The name is judged next, then the pages and the port, so a job with
 * several faults reports the earliest.
 */
#include "job/jobcheck.h"

#include "job/jobparse.h"

namespace kelvane {

Result<Done> CheckJob(const char* text, std::size_t length) {
    auto refuse = [](std::string message) { return Failure{std::move(message), ""}; };
    struct Key {
        const char* name;
        std::size_t count;
    };
    static constexpr Key keys[] = {{"file", 4}, {"from", 4}, {"to", 2}, {"port", 4}};
    for (const Key& key : keys) {
        if (!FindKey(text, length, key.name, key.count))
            return refuse(
                Compose(QT_TRANSLATE_NOOP("kelvane", "ini文件缺少%1项，请检查ini文件!"), key.name));
    }
    const std::size_t namePos = *FindKey(text, length, "file", 4);
    const std::string name = ParseFileName(text, namePos, length);
    // The size is in bytes, not characters: 19 pass, 20 are refused.
    if (name.size() > PROGRAM_NAME_SIZE - 1)
        return refuse(Translate(QT_TRANSLATE_NOOP("kelvane", "文件名超过19个字符，请改短文件名!")));
    // A job folder is often something the technician was sent: the image
    // must not be any other file of theirs.
    if (name.find('/') != std::string::npos) return refuse(IMAGE_NOT_IN_FOLDER);
    auto number = [&](const Key& key) {
        return ParseNumber(text, *FindKey(text, length, key.name, key.count), length);
    };
    // Both ends of the range are allowed: 0 and 255 pass, -1 and 256 are refused, and the message
    // names the key at fault.
    for (const Key& key : {keys[1], keys[2]}) {
        const std::int32_t page = number(key);
        if (page < 0 || page > MAX_PAGE)
            return refuse(Compose(QT_TRANSLATE_NOOP("kelvane", "ini文件中%1页号超出范围(0-%2)!"),
                                  key.name, std::to_string(MAX_PAGE)));
    }
    const std::int32_t port = number(keys[3]);
    if (port < 0 || port > MAX_PORT_INDEX)
        return refuse(Compose(QT_TRANSLATE_NOOP("kelvane", "ini文件中port号超出范围(0-%1)!"),
                              std::to_string(MAX_PORT_INDEX)));
    return Done{};
}

}  // namespace kelvane
