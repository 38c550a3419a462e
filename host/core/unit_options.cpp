/*
 * Reads the options both programs share, one argument at a time, and turns them into the set-up
 * before the unit starts. parse_unit_option checks each value as it reads it: a CAN mapping with
 * hal_can_check_mapping, a start folder for its rootfs folder, and a bus server address with
 * parse_bus_server_address. bus_server_port_of then picks the port the bus server carries and
 * makes sure that port is on the virtual bus.
 */
#include "host/core/unit_options.h"

#include <filesystem>
#include <system_error>

#include "host/bus/bus_server.h"
#include "host/core/can_port_report.h"

namespace norvane {

int parse_unit_option(int argc, const char* const* argv, int& i, unit_options& options, std::string& error)
{
    const std::string arg = argv[i];
    // A value counts only when a next argument exists and is not empty, so "--workdir ''" is
    // reported as missing.
    const bool has_value = i + 1 < argc && *argv[i + 1];
    if (arg == "--workdir") {
        if (!has_value) {
            error = "--workdir needs a folder";
            return -1;
        }
        // ++i leaves i on the value, so the caller's loop steps past it.
        options.workdir = argv[++i];
        return 1;
    }
    if (arg == "--can0" || arg == "--can1") {
        const uint8_t port = arg == "--can0" ? 0 : 1;
        if (!has_value) {
            error = arg + ": needs a mapping, for example virtual";
            return -1;
        }
        const std::string mapping = argv[++i];
        // Zeroed so the message is an empty string if the check writes none.
        char why[512] = {};
        if (!hal_can_check_mapping(port, mapping.c_str(), why, sizeof why)) {
            error = arg + ": " + why;
            return -1;
        }
        options.can_mapping[port] = mapping;
        return 1;
    }
    if (arg == "--start-from") {
        if (!has_value) {
            error = "--start-from needs a folder";
            return -1;
        }
        options.start_from = argv[++i];
        std::error_code ec;
        // The error_code form makes an unreadable path count as having no rootfs folder instead of
        // throwing.
        if (!std::filesystem::is_directory(std::filesystem::path(options.start_from) / "rootfs", ec)) {
            error = "--start-from '" + options.start_from + "': no rootfs folder in it";
            return -1;
        }
        return 1;
    }
    if (arg == "--bus-server") {
        std::string why;
        // With no next argument the parser gets "" and reports the missing address; unlike the
        // other options, an empty next argument is still taken as the value.
        if (!parse_bus_server_address(i + 1 < argc ? argv[++i] : "", options.bus_server_host,
                                      options.bus_server_port, why)) {
            error = "--bus-server " + why;
            return -1;
        }
        options.bus_server = true;
        return 1;
    }
    // Not a shared option: i is left as it was, for the caller to read.
    return 0;
}

int bus_server_port_of(unit_options& options, const std::string& can_default, std::string& error)
{
    std::string mapping[CAN_PORT_COUNT];
    bool mapped[CAN_PORT_COUNT];
    for (uint8_t port = 0; port < CAN_PORT_COUNT; ++port) {
        // A port with no mapping takes can_default for the choice but is marked unmapped, so
        // bus_server_can_port can tell a mapping asked for from a default.
        mapping[port] = options.can_mapping[port].value_or(can_default);
        mapped[port] = options.can_mapping[port].has_value();
    }
    const int port = bus_server_can_port(mapping, mapped, error);
    // When the chosen port uses another mapping, virtual is written into the options, so a port
    // left to the default now has a mapping of its own.
    if (port >= 0 && mapping[port] != "virtual")
        options.can_mapping[port] = "virtual";
    return port;
}

std::string unit_options_usage(size_t width, const std::string& can_default)
{
    auto option = [width](std::string name) {
        // Pads each name to width so the descriptions line up in one column; a longer name is cut
        // to width.
        name.resize(width, ' ');
        return "  " + name;
    };
    // Continuation lines start under the descriptions: two spaces plus the name column.
    const std::string indent(width + 2, ' ');
    return option("--workdir DIR") + "working folder of the unit (rootfs/, eeprom.dat); created if\n" + indent +
           "missing; default: the current folder\n" + option("--start-from DIR") +
           "the unit starts from DIR's unit state (its rootfs folder, the\n" + indent +
           "settings image in it) instead of the working folder's: a window's\n" + indent +
           "recording keeps it beside the file\n" + option("--can0 MAPPING") + "back end of CAN port 0 (default: " +
           can_default + ")\n" + option("--can1 MAPPING") + "back end of CAN port 1 (default: " + can_default +
           ")\n" + indent + "MAPPING is one of:\n" + can_mapping_help(indent + "  ") +
           "  --bus-server [HOST:]PORT\n" + indent + "serve the virtual bus to socketcand clients such as python-can (raw\n" + indent +
           "mode): port 0 (bus can0), mapped to virtual unless --can0 maps it, else\n" + indent +
           "the port mapped to virtual; HOST defaults to 127.0.0.1, socketcand's\n" + indent +
           "port is 29536, 0 lets the system choose; norvane-run takes it with\n" + indent +
           "--realtime only. With --installation the clients get the whole bus (the\n" + indent +
           "unit's frames and the modules') and their frames reach both\n";
}

unit_start unit_start_of(const unit_options& options)
{
    unit_start start;
    start.workdir = options.workdir;
    start.start_from = options.start_from;
    // Each port's mapping is copied as it stands, unmapped ones included.
    for (uint8_t port = 0; port < CAN_PORT_COUNT; ++port)
        start.can_mapping[port] = options.can_mapping[port];
    return start;
}

}  // namespace norvane
