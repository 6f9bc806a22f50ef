#include "libtavohelper/settings/sensor_data_wrapper.h"

#include "libtavohelper/errors.h"
#include "libtavohelper/json_text.h"
#include "tavo.pb.h"

namespace corvanis::monitoring_modules::libtavohelper::settings {

namespace wire = corvanis::tavo::wire;

struct sensor_data_wrapper::impl {
    wire::SettingsBlock block;
};

namespace {

// Whether `text` holds a PEM private-key block ("-----BEGIN RSA PRIVATE KEY-----" and kin),
// wherever it was pasted: a certificate field may carry the key too.
bool holds_private_key(std::string_view text) {
    constexpr std::string_view begin = "-----BEGIN ";
    for (auto at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + 1)) {
        const auto line = text.substr(at, text.find('\n', at) - at);
        if (line.find("PRIVATE KEY-----") != std::string_view::npos) return true;
    }
    return false;
}

// A secret sent in the plain map by a careless host, the client key (which the description
// declares as plain text) and any private key are still masked in dumps.
bool looks_secret(const std::string& key, const std::string& value) {
    const auto ends_with = [&](std::string_view suffix) {
        return key.size() >= suffix.size() &&
               key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends_with("password") || ends_with("apikey") || ends_with("client_key") ||
           holds_private_key(value);
}

}  // namespace

sensor_data_wrapper::sensor_data_wrapper(const void* data, unsigned int size)
    : impl_(std::make_unique<impl>()) {
    if ((data == nullptr && size != 0) ||
        !impl_->block.ParseFromArray(data, static_cast<int>(size))) {
        throw utils::exceptions::message_error(
            messages::message_deserialization_failed()("SettingsBlock", std::to_string(size)));
    }
}

sensor_data_wrapper::sensor_data_wrapper(std::string kind,
                                         std::map<std::string, std::string> settings,
                                         std::map<std::string, std::string> secure_settings)
    : impl_(std::make_unique<impl>()) {
    impl_->block.set_kind(std::move(kind));
    impl_->block.mutable_settings()->insert(settings.begin(), settings.end());
    impl_->block.mutable_secure_settings()->insert(secure_settings.begin(), secure_settings.end());
}

sensor_data_wrapper::~sensor_data_wrapper() = default;
sensor_data_wrapper::sensor_data_wrapper(const sensor_data_wrapper& other)
    : impl_(std::make_unique<impl>(*other.impl_)) {}
sensor_data_wrapper& sensor_data_wrapper::operator=(const sensor_data_wrapper& other) {
    if (this != &other) {
        impl_ = std::make_unique<impl>(*other.impl_);
    }
    return *this;
}

const std::string& sensor_data_wrapper::kind() const {
    return impl_->block.kind();
}

const std::string& sensor_data_wrapper::get_value(const std::string& key) const {
    const auto& plain = impl_->block.settings();
    const auto it = plain.find(key);
    if (it == plain.end()) {
        throw utils::exceptions::setting_error(messages::setting_not_available()(key));
    }
    return it->second;
}

secure_string sensor_data_wrapper::get_secure_value(const std::string& key) const {
    const auto& secure = impl_->block.secure_settings();
    if (const auto it = secure.find(key); it != secure.end()) {
        return secure_string(it->second);
    }
    return secure_string(get_value(key));
}

bool sensor_data_wrapper::contains(const std::string& key) const {
    return impl_->block.settings().count(key) != 0 ||
           impl_->block.secure_settings().count(key) != 0;
}

std::string sensor_data_wrapper::to_json() const {
    // Sorted keys make the dump stable and readable.
    std::map<std::string, std::string> all(impl_->block.settings().begin(),
                                           impl_->block.settings().end());
    for (const auto& [key, value] : impl_->block.secure_settings()) all[key] = value;
    std::string out = "{\"kind\":" + json_quote(impl_->block.kind()) + ",\"settings\":{";
    bool first = true;
    for (const auto& [key, value] : all) {
        const bool secret =
            impl_->block.secure_settings().count(key) != 0 || looks_secret(key, value);
        if (!first) out += ',';
        first = false;
        out += json_quote(key) + ':' + json_quote(secret ? secure_string::mask : value);
    }
    out += "}}";
    return out;
}

std::set<int> sensor_data_wrapper::get_channels() const {
    std::set<int> ids;
    for (const auto& channel : impl_->block.channels()) ids.insert(channel.id());
    return ids;
}

std::unordered_map<std::string, std::string> sensor_data_wrapper::get_persistent_data() const {
    return {impl_->block.persistent_data().begin(), impl_->block.persistent_data().end()};
}

std::optional<notifications::request> sensor_data_wrapper::get_notification_request() const {
    if (!impl_->block.has_notification()) {
        return std::nullopt;
    }
    const auto& n = impl_->block.notification();
    return notifications::request(n.target(), n.message(), n.timeout_s());
}

int sensor_data_wrapper::get_log_threshold() const {
    return impl_->block.log_threshold();
}

std::vector<char> sensor_data_wrapper::serialize() const {
    std::vector<char> bytes(impl_->block.ByteSizeLong());
    impl_->block.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

void sensor_data_wrapper::set_notification_request(const notifications::request& req) {
    auto* n = impl_->block.mutable_notification();
    n->set_target(req.get_target());
    n->set_message(req.get_message());
    n->set_timeout_s(req.get_timeout_s());
}

void sensor_data_wrapper::set_persistent_data(
    const std::unordered_map<std::string, std::string>& data) {
    impl_->block.mutable_persistent_data()->clear();
    impl_->block.mutable_persistent_data()->insert(data.begin(), data.end());
}

}  // namespace corvanis::monitoring_modules::libtavohelper::settings
