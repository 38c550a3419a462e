/*
 * Turns a list of test cases into a JUnit XML report and writes it to a file. junit_xml adds up
 * the cases' failures, errors and times, and repeats those counts on the testsuites element and on
 * its one testsuite. It then writes one testcase per case. write_junit builds that text and writes
 * it in one go to a file made by create_output_file. Every name and message passes through
 * xml_escape first.
 */
#include "host/core/junit_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/common/regular_file.h"

namespace norvane {

// Newline and tab become character references, so they survive inside attribute values, and any
// other byte below 0x20 becomes '?'. For example, "a<b\n" gives "a&lt;b&#10;".
std::string xml_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: out += (unsigned char)c < 0x20 ? '?' : c;
        }
    }
    return out;
}

std::string junit_xml(const std::string& suite, const std::vector<junit_case>& cases)
{
    size_t failures = 0;
    size_t errors = 0;
    double time_s = 0.0;
    for (const junit_case& c : cases) {
        // A case with an error counts only as an error, even when it also has failures. The cases
        // {failures only, error and failures, clean} give failures=1, errors=1 and tests=3.
        failures += !c.failures.empty() && c.error.empty();
        errors += !c.error.empty();
        time_s += c.time_s;
    }
    auto seconds = [](double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", s);
        return std::string(text);
    };
    const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\" time=\"" + seconds(time_s) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + counts + ">\n";
    xml += "  <testsuite name=\"" + xml_escape(suite) + "\"" + counts + ">\n";
    for (const junit_case& c : cases) {
        xml += "    <testcase name=\"" + xml_escape(c.name) + "\" classname=\"" + xml_escape(c.classname) +
               "\" file=\"" + xml_escape(c.file) + "\" time=\"" + seconds(c.time_s) + "\"";
        // A case with neither an error nor failures closes itself. Otherwise its error element
        // comes first, then one failure element for each message.
        if (c.failures.empty() && c.error.empty()) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        if (!c.error.empty())
            xml += "      <error message=\"" + xml_escape(c.error) + "\"/>\n";
        for (const std::string& f : c.failures)
            xml += "      <failure message=\"" + xml_escape(f) + "\" type=\"expectation\">" + xml_escape(f) +
                   "</failure>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

bool write_junit(const std::string& path, const std::string& suite, const std::vector<junit_case>& cases,
                 std::string& why)
{
    std::string reason;
    std::FILE* f = create_output_file(path, reason);
    if (!f) {
        why = "cannot write the JUnit report '" + path + "': " + reason;
        return false;
    }
    const std::string xml = junit_xml(suite, cases);
    const bool written = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    // The file is closed even after a short write, and a failed close also counts as a failed
    // write.
    if (std::fclose(f) != 0 || !written) {
        why = "cannot write the JUnit report '" + path + "' completely";
        return false;
    }
    return true;
}

}  // namespace norvane
