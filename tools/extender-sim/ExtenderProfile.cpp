/*
 * Builds simulated extender profiles from names and keeps their parameter stores. Named starts
 * from the struct's member defaults and hands each "+"-separated part to Apply in turn, so later
 * parts overwrite what earlier ones set, and one unknown part rejects the whole name. Stores are
 * lists of pairs rather than maps so their printed order stays fixed. Set replaces a value in
 * place and appends new keys at the end, while Remove drops the key entirely.
 */
#include "tools/extender-sim/ExtenderProfile.h"

ExtenderProfile::Store ExtenderProfile::DefaultParams()
{
    return {
        { QStringLiteral("hostname_id"), QStringLiteral("0A1B2C") },
        { QStringLiteral("ip_mode"), QStringLiteral("static") },
        { QStringLiteral("s0_baudrate"), QStringLiteral("115200-8n1") },
        // the mode flags are stored type 2 first
        { QStringLiteral("soip_type2"), QStringLiteral("n") },
        { QStringLiteral("soip_guest_on"), QStringLiteral("y") },
        { QStringLiteral("webname"), QStringLiteral("Kestrion-RX-0A1B2C") },
    };
}

// Unlike the live parameters, these lack hostname_id and webname and give ip_mode as "autoip"
// rather than "static".
ExtenderProfile::Store ExtenderProfile::DefaultDefaults()
{
    return {
        { QStringLiteral("ip_mode"), QStringLiteral("autoip") },
        { QStringLiteral("s0_baudrate"), QStringLiteral("115200-8n1") },
        { QStringLiteral("soip_type2"), QStringLiteral("n") },
        { QStringLiteral("soip_guest_on"), QStringLiteral("y") },
    };
}

namespace {

// Set keeps each flag at its current position; if "undefined" removed them earlier, as in
// "undefined+rs232-dumb", they are appended after webname.
void SetModes(ExtenderProfile& p, const char* type2, const char* guest)
{
    ExtenderProfile::Set(p.Params, QStringLiteral("soip_type2"), QString::fromLatin1(type2));
    ExtenderProfile::Set(p.Params, QStringLiteral("soip_guest_on"), QString::fromLatin1(guest));
}

// Returns false for an unrecognised part. The hw0 and hw0-notfound branches leave
// AudioDelayFollowsSet untouched, so it keeps the value from an earlier part or the default true.
bool Apply(ExtenderProfile& p, const QString& part)
{
    if (part == u"hw2") {
        p.Audio = AudioProbe::Lumo;
        p.AudioDelayFollowsSet = true;
        p.Cec = CecGuest::Works;
    } else if (part == u"hw1") {
        p.Audio = AudioProbe::Lumo;
        p.AudioDelayFollowsSet = true;
        p.Cec = CecGuest::Crashes;
    } else if (part == u"hw1-missing") {
        p.Audio = AudioProbe::Lumo;
        p.AudioDelayFollowsSet = true;
        p.Cec = CecGuest::Missing;
    } else if (part == u"hw0") {
        p.Audio = AudioProbe::ZeroX;
        p.Cec = CecGuest::Missing;
    } else if (part == u"hw0-notfound") {
        p.Audio = AudioProbe::NotFound;
        p.Cec = CecGuest::Missing;
    } else if (part == u"hw0-fixed") {
        p.Audio = AudioProbe::Lumo;
        p.AudioDelayFollowsSet = false;
        p.Cec = CecGuest::Missing;
    } else if (part == u"rs232-guest") {
        // The arguments are type2 then guest, so guest means both flags on and dumb means type2
        // only.
        SetModes(p, "y", "y");
    } else if (part == u"rs232-dumb") {
        SetModes(p, "y", "n");
    } else if (part == u"rs232-cli") {
        SetModes(p, "n", "y");
    } else if (part == u"rs232-off") {
        SetModes(p, "n", "n");
    } else if (part == u"undefined") {
        // only the read-only defaults hold them
        for (const char* key : { "soip_type2", "soip_guest_on", "s0_baudrate" }) {
            // Remove drops every entry with the key, so Get on Params returns nullopt for all
            // three.
            ExtenderProfile::Remove(p.Params, QString::fromLatin1(key));
        }
    } else if (part == u"linklocal") {
        p.IfconfigAddress = QStringLiteral("169.254.20.30");
        p.IfconfigMask = QStringLiteral("255.255.0.0");
    } else if (part == u"newaddress") {
        p.IfconfigAddress = QStringLiteral("10.20.30.40");
        p.IfconfigMask = QStringLiteral("255.255.255.0");
    } else if (part == u"subnet28") {
        p.IfconfigAddress = QStringLiteral("10.20.30.50");
        // A /28 mask, leaving 16 addresses in the subnet.
        p.IfconfigMask = QStringLiteral("255.255.255.240");
    } else if (part == u"transmitter") {
        // Only the host name and webname change; MacAddress and hostname_id stay as the
        // receiver's.
        p.HostName = QStringLiteral("ast-gateway0A1B2C");
        ExtenderProfile::Set(p.Params, QStringLiteral("webname"), QStringLiteral("Kestrion-TX-0A1B2C"));
    } else if (part == u"notiming") {
        p.TimingPresent = false;
    } else if (part == u"timing1280") {
        p.TimingWidth = 1280;
        p.TimingHeight = 720;
    } else if (part == u"tonwell") {
        p.Tonwell = true;
    } else {
        return false;
    }
    return true;
}

} // namespace

// A linear scan that returns the first match. An entry holding an empty string still yields a
// value, which is distinct from nullopt.
std::optional<QString> ExtenderProfile::Get(const Store& store, const QString& key)
{
    for (const auto& [k, v] : store) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

// Only the first matching entry is updated; a missing key is appended, so new keys print last.
void ExtenderProfile::Set(Store& store, const QString& key, const QString& value)
{
    for (auto& [k, v] : store) {
        if (k == key) {
            v = value;
            return;
        }
    }
    store.append({ key, value });
}

void ExtenderProfile::Remove(Store& store, const QString& key)
{
    // Every entry with the key is removed, duplicates included.
    store.removeIf([&key](const std::pair<QString, QString>& entry) { return entry.first == key; });
}

std::optional<ExtenderProfile> ExtenderProfile::Named(const QString& name)
{
    // Name keeps the whole joined string, "+" signs included. An empty name or "++" applies no
    // parts and yields the default hw2 profile.
    ExtenderProfile profile;
    profile.Name = name;
    for (const QString& part : name.split(u'+', Qt::SkipEmptyParts)) {
        if (!Apply(profile, part.trimmed())) {
            return std::nullopt;
        }
    }
    return profile;
}

QStringList ExtenderProfile::Names()
{
    // Lists each single part Apply accepts, in the order of its branches; a new part needs adding
    // in both places.
    return { QStringLiteral("hw2"), QStringLiteral("hw1"), QStringLiteral("hw1-missing"),
        QStringLiteral("hw0"), QStringLiteral("hw0-notfound"), QStringLiteral("hw0-fixed"),
        QStringLiteral("rs232-guest"), QStringLiteral("rs232-dumb"), QStringLiteral("rs232-cli"),
        QStringLiteral("rs232-off"), QStringLiteral("undefined"), QStringLiteral("linklocal"),
        QStringLiteral("newaddress"), QStringLiteral("subnet28"), QStringLiteral("transmitter"),
        QStringLiteral("notiming"), QStringLiteral("timing1280"), QStringLiteral("tonwell") };
}
