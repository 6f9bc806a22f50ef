#include <gtest/gtest.h>

#include <optional>

#include "libtavohelper/errors.h"
#include "libtavohelper/settings/kinds.h"
#include "libtavohelper/settings/sensor_data_wrapper.h"
#include "tavo.pb.h"
#include "tests/support/expectations.h"

namespace th = corvanis::monitoring_modules::libtavohelper;
using th::settings::kind_float;
using th::settings::kind_integer;
using th::settings::kind_securestring;
using th::settings::kind_string;
using th::settings::sensor_data_wrapper;
namespace errors = th::utils::exceptions;
using corvanis::monitoring_modules::test_support::failure_of;

namespace {

TEST(setting_kinds, values_and_refusals_of_each_kind) {
    const kind_integer::validation_rules port{.minimum = 1, .maximum = 65535};
    const kind_string::validation_rules name{.max_length = 32, .name = "channel1_name"};
    EXPECT_EQ(kind_integer::parse_and_validate("1", port), 1);
    EXPECT_EQ(kind_integer::parse_and_validate("65535", port), 65535);
    EXPECT_EQ(kind_integer::parse_and_validate("", port), std::nullopt);
    EXPECT_EQ(kind_float::parse_and_validate("2.5"), 2.5);
    EXPECT_EQ(kind_float::parse_and_validate("-1e3"), -1000.0);
    EXPECT_EQ(kind_float::parse_and_validate(""), std::nullopt);
    EXPECT_EQ(kind_string::parse_and_validate(std::string(32, 'x'), name), std::string(32, 'x'));
    EXPECT_EQ(kind_securestring::parse_and_validate("s3cret").plain(), "s3cret");

    const auto integer = [&](std::string t) {
        return failure_of([&] { kind_integer::parse_and_validate(t, port); });
    };
    const auto floating = [](std::string t) {
        return failure_of([&] { kind_float::parse_and_validate(t); });
    };
    const std::string invalid = "libtavohelper.error.setting_invalid: Setting value ";
    const std::pair<std::string, std::string> rows[] = {
        {integer("0"),
         "libtavohelper.error.setting_invalid_less_min: Setting value 0 is less than the allowed "
         "value of 1."},
        {integer("65536"),
         "libtavohelper.error.setting_invalid_bigger_max: Setting value 65536 is bigger than the "
         "allowed value of 65535."},
        {integer("12ab"), invalid + "12ab is invalid. Expected a whole number."},
        {integer("99999999999999999999"),
         invalid + "99999999999999999999 is invalid. Expected a whole number."},
        {floating("nan"), invalid + "nan is invalid. Expected a number."},
        {floating("1,5"), invalid + "1,5 is invalid. Expected a number."},
        {failure_of([&] { kind_string::parse_and_validate(std::string(33, 'x'), name); }),
         "libtavohelper.error.string_too_long: channel1_name's value with length 33 is longer "
         "than the maximum allowed length of 32."},
        // 32 characters in 36 bytes: a limit counts what the user typed.
        {failure_of([&] {
             kind_string::parse_and_validate(
                 "\xC2\xB5g/m\xC2\xB3 (Feinstaub PM2,5 \xE2\x80\x93 Mittel)", name);
         }),
         "accepted"},
        {failure_of([&] {
             kind_string::parse_and_validate(
                 "\xC2\xB5g/m\xC2\xB3 (Feinstaub PM2,5 \xE2\x80\x93 Mittel)!", name);
         }),
         "libtavohelper.error.string_too_long: channel1_name's value with length 33 is longer "
         "than the maximum allowed length of 32."},
    };
    for (const auto& [got, expected] : rows) EXPECT_EQ(got, expected);
}

// Secrets are masked by name, and a private key whatever field it was typed into; a certificate
// and plain values are shown as given.
TEST(sensor_data_wrapper, to_json_masks_every_secret_and_private_keys_wherever_they_are) {
    const std::string key_pem =
        "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADAN\n-----END PRIVATE KEY-----\n";
    const std::string cert_pem =
        "-----BEGIN CERTIFICATE-----\nMIIDazCCAlOg\n-----END CERTIFICATE-----\n";
    const struct {
        const char* key;
        std::string value;
        bool masked;
    } rows[] = {
        {"credentials.tls.client_key", key_pem, true},
        {"credentials.tls.client_key", "/etc/keys/client.key", true},
        {"credentials.tls.client_certificate", cert_pem + key_pem, true},
        {"credentials.tls.ca_certificate", "-----BEGIN RSA PRIVATE KEY-----\nMIIE", true},
        {"credentials.tls.ca_certificate", "-----BEGIN EC PRIVATE KEY-----\r\nMHcC", true},
        {"credentials.tls.ca_certificate", cert_pem, false},
        {"statistics.connection_statistics.topic", "PRIVATE KEY-----", false},
        {"credentials.user_credentials.password", "hunter2", true},
        {"corvaniscloudapikey", "abc123", true},
        {"host", "broker.local", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key + (": " + row.value));
        const auto json = sensor_data_wrapper("x", {{row.key, row.value}}).to_json();
        EXPECT_EQ(json.find(row.value.substr(0, 14)) == std::string::npos, row.masked);
        EXPECT_EQ(json.find("********") != std::string::npos, row.masked);
    }
    const auto json = sensor_data_wrapper("x", {{"host", "h\"q"}},
                                          {{"credentials.tls.client_key_password", "k3y"}})
                          .to_json();
    EXPECT_NE(json.find("\"credentials.tls.client_key_password\":\"********\""), std::string::npos);
    EXPECT_NE(json.find("\"host\":\"h\\\"q\""), std::string::npos);
}

TEST(sensor_data_wrapper, undecodable_bytes_raise_the_deserialization_error) {
    const char garbage[] = {'\x0a', '\x7f', 'a'};  // a length that runs past the end
    try {
        sensor_data_wrapper(garbage, sizeof garbage);
        FAIL();
    } catch (const errors::message_error& e) {
        EXPECT_EQ(e.message().key(), "libtavohelper.error.message_deserialization_failed");
        EXPECT_EQ(e.message().args(), (std::vector<std::string>{"SettingsBlock", "3"}));
    }
    EXPECT_THROW(sensor_data_wrapper(nullptr, 4), errors::message_error);
    EXPECT_EQ(sensor_data_wrapper(nullptr, 0).kind(), "");  // an empty block is a valid one
}

TEST(sensor_data_wrapper, decodes_what_a_host_encodes_and_finds_secrets_in_both_maps) {
    corvanis::tavo::wire::SettingsBlock block;
    block.set_kind("subscribe_custom_sensor");
    (*block.mutable_settings())["user_credentials.password"] = "plain";
    (*block.mutable_secure_settings())["tls.client_key_password"] = "k3y";
    block.add_channels()->set_id(3);
    auto* n = block.mutable_notification();
    n->set_target("a/b");
    n->set_timeout_s(7);
    const auto bytes = block.SerializeAsString();
    const sensor_data_wrapper data(bytes.data(), static_cast<unsigned>(bytes.size()));
    EXPECT_EQ(data.kind(), "subscribe_custom_sensor");
    EXPECT_EQ(data.get_secure_value("tls.client_key_password").plain(), "k3y");
    EXPECT_EQ(data.get_secure_value("user_credentials.password").plain(), "plain");
    EXPECT_EQ(failure_of([&] { data.get_value("tls.client_key_password"); }),
              "libtavohelper.error.setting_not_available: The setting \"tls.client_key_password\" "
              "was not available.");
    EXPECT_EQ(failure_of([&] { data.get_secure_value("port"); }).substr(0, 41),
              "libtavohelper.error.setting_not_available");
    EXPECT_EQ(data.get_channels(), std::set<int>{3});
    ASSERT_TRUE(data.get_notification_request());
    EXPECT_EQ(data.get_notification_request()->get_target(), "a/b");
    EXPECT_EQ(data.get_notification_request()->get_timeout_s(), 7u);
}

}  // namespace
