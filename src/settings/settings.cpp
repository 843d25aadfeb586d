#include "settings/settings.h"

namespace quillow::settings {

Record get_default_settings()
{
    Record record = Record::object();
    record["theme"] = "System";
    record["color_theme"] = "blue";
    record["default_operation"] = "Move";
    record["default_subfolders"] = true;
    return record;
}

std::string read_theme(const Record& record)
{
    auto it = record.find("theme");
    return it != record.end() && it->is_string() ? it->get<std::string>() : "System";
}

std::string read_color_theme(const Record& record)
{
    auto it = record.find("color_theme");
    if (it != record.end() && it->is_string()) {
        auto value = it->get<std::string>();
        if (value == "blue" || value == "green" || value == "dark-blue")
            return value;
    }
    return "blue";
}

std::string read_default_operation(const Record& record)
{
    auto it = record.find("default_operation");
    return it != record.end() && it->is_string() ? it->get<std::string>() : "Move";
}

bool read_default_subfolders(const Record& record)
{
    auto it = record.find("default_subfolders");
    if (it == record.end())
        return true;
    const auto& v = *it;
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty(); // array or object
}

// Placeholder until the settings file lands: defaults only, no writing.
Record load_settings(const std::filesystem::path&)
{
    return get_default_settings();
}

std::string format_settings(const Record& record, std::string_view)
{
    return record.dump(4);
}

void save_settings(const std::filesystem::path&, const Record&) {}

} // namespace quillow::settings
