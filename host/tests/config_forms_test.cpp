// Configs as people write them, through tavo-probe and the real module with no broker: every
// form reaches the module as the same settings; faulty TLS material is refused before anything
// connects, by setting and reason, without its text; texts follow the asked language.
#include <gtest/gtest.h>

#include <jsoncons/json.hpp>

#include "host/tests/probe_process.h"
#include "tests/support/tls_material.h"

namespace {

using probe_test::environment_variable;
using probe_test::run;
using probe_test::settings_seen;
using strings = std::vector<std::string>;
namespace support = corvanis::monitoring_modules::test_support;

// A roundtrip sensor whose settings block is `settings`, indented as YAML under settings:.
std::string one_sensor(const std::string& settings) {
    return "sensors:\n  - id: 1\n    kind: roundtrip_sensor\n    settings:\n" + settings;
}

// Nesting, ${VAR}, _file and "$$" alone are proven on the config parser; here, the forms that
// need the module's settings to resolve short names.
TEST(config_forms_test, every_form_reaches_the_module_as_the_same_setting) {
    const probe_test::scratch dir;
    dir.file("user.txt", "probe\n");  // as `echo probe > user.txt` writes it
    const environment_variable user("TAVO_TEST_USER", "probe");
    const struct {
        std::string yaml;
        strings cli;
        std::map<std::string, std::string> seen;
    } cases[] = {
        {one_sensor("      connection_mqtt.port: 1\n      user_credentials: {user: probe}\n"),
         {},
         {{"credentials.connection_mqtt.port", "1"},
          {"credentials.user_credentials.user", "probe"}}},
        // A user name alone logs in; an explicit "no" wins.
        {one_sensor("      port: 1\n      user: ${TAVO_TEST_USER}\n"),
         {},
         {{"credentials.user_credentials.user", "probe"},
          {"credentials.user_credentials.active", "yes"}}},
        {one_sensor("      port: 1\n      user_file: user.txt\n      user_credentials.active: "
                    "\"no\"\n"),
         {},
         {{"credentials.user_credentials.user", "probe"},
          {"credentials.user_credentials.active", "no"}}},
        {"defaults:\n  port: 1\n" + one_sensor("      host: 127.0.0.3\n"),
         {"--set-file", "user=" + dir.path("user.txt")},
         {{"credentials.connection_mqtt.port", "1"},
          {"host", "127.0.0.3"},
          {"credentials.user_credentials.user", "probe"},
          {"credentials.user_credentials.active", "yes"}}},
    };
    for (const auto& c : cases) {
        const auto config = dir.file("probe.yaml", c.yaml);
        strings args = {"--log-level", "7", "scan", "roundtrip_sensor", "--config", config};
        args.insert(args.end(), c.cli.begin(), c.cli.end());
        const auto o = run(args);
        // Nothing listens on port 1: the sensor's required check, which gets the sensor's
        // settings, is what reaches the module.
        const auto seen = settings_seen(o, "mqtt_connect_check");
        ASSERT_FALSE(seen.is_null()) << c.yaml << o.err;
        for (const auto& [key, value] : c.seen)
            EXPECT_EQ(seen.get_value_or<std::string>(key, "(none)"), value) << key << "\n"
                                                                            << c.yaml;
    }
}

// A second client key that belongs to no certificate of the material.
std::string foreign_key(const probe_test::scratch& dir) {
    const auto path = dir.path("foreign.key");
    const std::string command =
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 "
        "-out " +
        path + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl genpkey failed");
    return path;
}

TEST(config_forms_test, tls_material_is_refused_at_load_by_setting_and_reason) {
    const auto& tls = support::shared_tls_material();
    const probe_test::scratch dir;
    const auto foreign = foreign_key(dir);
    const std::string head = one_sensor(
        "      port: 1\n      tls: {active: \"yes\", server_auth_active: \"yes\", "
        "client_auth_active: \"yes\"}\n"
        "      ca_certificate_file: " +
        tls.ca_certificate_file().string() +
        "\n"
        "      client_certificate_file: " +
        tls.client_certificate_file().string() + "\n");
    const std::string encrypted = dir.file("encrypted.key", tls.client_key_encrypted);
    const struct {
        std::string lines;  // after the head, from line 9
        std::string fault;  // empty: valid
    } cases[] = {
        {"      client_key_file: " + tls.client_key_file().string() + "\n", ""},
        {"      client_key_file: " + encrypted +
             "\n      client_key_password: " + tls.client_key_password + "\n",
         ""},
        {"      ca_certificate: /etc/ssl/certs/ca.pem\n",
         "probe.yaml:9: setting \"ca_certificate\" given twice (first at "},
        {"      client_key: /etc/ssl/private/client.key\n",
         "probe.yaml:9: setting \"credentials.tls.client_key\" is not PEM text (no \"-----BEGIN\" "
         "line); to read it from a file write credentials.tls.client_key_file: PATH"},
        {"      client_key: |\n        -----BEGIN PRIVATE KEY-----\n        AAAA\n"
         "        -----END PRIVATE KEY-----\n",
         "probe.yaml:9: setting \"credentials.tls.client_key\" holds no private key OpenSSL can "
         "read"},
        {"      client_key_file: " + foreign + "\n",
         "probe.yaml:9: setting \"credentials.tls.client_key\" does not belong to the certificate "
         "in credentials.tls.client_certificate"},
        {"      client_key_file: " + encrypted + "\n",
         "probe.yaml:9: setting \"credentials.tls.client_key\" is encrypted and "
         "credentials.tls.client_key_password is empty"},
        {"      client_key_file: " + encrypted + "\n      client_key_password: wrong-one\n",
         "probe.yaml:9: setting \"credentials.tls.client_key\" does not open with "
         "credentials.tls.client_key_password"},
    };
    for (const auto& c : cases) {
        const auto config = dir.file("probe.yaml", head + c.lines);
        const auto validated = run({"validate", config});
        const std::string shown = validated.out + validated.err;
        EXPECT_EQ(validated.exit_code, c.fault.empty() ? 0 : 3) << shown;
        EXPECT_NE(shown.find(c.fault), std::string::npos) << c.fault << "\n" << shown;
        // run refuses the same config for the same reason before it connects.
        if (!c.fault.empty()) {
            const auto ran = run({"run", config, "--seconds", "1"});
            EXPECT_EQ(ran.exit_code, 3);
            EXPECT_NE(ran.err.find(c.fault.substr(c.fault.find(": ") + 2)), std::string::npos)
                << ran.err;
        }
        for (const auto& secret : {tls.client_key_password, std::string("wrong-one"),
                                   std::string("AAAA"), tls.client_key.substr(40, 30)})
            EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
    }
}

TEST(config_forms_test, validate_lists_every_fault_with_its_line_once) {
    const probe_test::scratch dir;
    const struct {
        std::string yaml;
        strings faults;
    } cases[] = {
        {R"(defaults:
  port: 1
sensors:
  - id: 1
    kind: statistics_sensor
  - id: 2
    kind: roundtrip_sensor
    settings:
      active: "yes"
  - id: 3
    kind: roundtrip_sensor
    settings:
      port: 70000
  - id: 4
    kind: nope_sensor
  - id: 5
    kind: roundtrip_sensor
    settings:
      tls.ca_certificate: ""
      ca_certificate: ""
)",
         {"probe.yaml:4: sensor 1: setting \"statistics.connection_statistics.topic\" (Topic) is "
          "required",
          "probe.yaml:9: setting \"active\" is ambiguous for roundtrip_sensor",
          "probe.yaml:13: setting \"credentials.connection_mqtt.port\" = \"70000\": above the "
          "maximum 65535",
          "probe.yaml:14: sensor 4: unknown sensor kind \"nope_sensor\"",
          "probe.yaml:20: setting \"ca_certificate\" is \"tls.ca_certificate\" again, both "
          "credentials.tls.ca_certificate",
          "probe.yaml: 5 faults"}},
        // One fault in defaults: touches every sensor and the check, told once.
        {"defaults:\n  port: 1\n  hots: x\nsensors:\n  - {id: 1, kind: roundtrip_sensor}\n"
         "  - {id: 2, kind: roundtrip_sensor}\n",
         {"probe.yaml:3: defaults: no sensor, check or notification has a setting \"hots\"\n"
          "tavo-probe: ",
          "probe.yaml: 1 fault\n"}},
        {"sensors: []\n", {"probe.yaml: no sensors to run", "probe.yaml: 1 fault\n"}},
    };
    for (const auto& c : cases) {
        const auto o = run({"validate", dir.file("probe.yaml", c.yaml)});
        EXPECT_EQ(o.exit_code, 3);
        EXPECT_EQ(o.out, "");
        for (const auto& fault : c.faults)
            EXPECT_NE(o.err.find(fault), std::string::npos) << fault << "\n" << o.err;
    }
}

TEST(config_forms_test, texts_follow_the_asked_language_or_the_locale) {
    const std::string english =
        "The connection to 127.0.0.1:1 was refused: nothing listens on that port.";
    const std::string german =
        "Die Verbindung zu 127.0.0.1:1 wurde abgelehnt: Auf diesem Port wartet kein Dienst auf "
        "Verbindungen.";
    const std::string french =
        "La connexion à 127.0.0.1:1 a été refusée : aucun service n'écoute sur ce port.";
    const environment_variable all("LC_ALL", nullptr);
    const environment_variable messages("LC_MESSAGES", nullptr);
    const struct {
        const char* lang;  // LANG
        strings args;
        std::string text;
    } cases[] = {
        {"C", {}, english},
        {"de_DE.UTF-8", {}, german},
        {"C", {"--lang", "de"}, german},
        {"C", {"--lang", "French"}, french},
        {"de_DE.UTF-8", {"--lang", "en"}, english},
        {"xx_XX.UTF-8", {}, english},
    };
    for (const auto& c : cases) {
        const environment_variable lang("LANG", c.lang);
        strings args = {"check", "--set", "port=1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto o = run(args);
        EXPECT_EQ(o.exit_code, 2) << o.err;
        EXPECT_NE(o.out.find("    " + c.text + "\n"), std::string::npos) << c.lang << "\n" << o.out;
    }
}

}  // namespace
