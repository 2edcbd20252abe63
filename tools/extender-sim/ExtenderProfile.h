#pragma once

#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

#include "tools/extender-sim/CommandEffects.h"

// What "AUD_DLY_READ_CURRENT" does on this extender.
enum class AudioProbe
{
    Lumo, // prints the current delay; "AUD_DLY_SET_VALUE n" changes it
    ZeroX, // prints "0x": the older generation
    NotFound, // the shell has no such command
};

// What "CEC_guest" does on this extender.
enum class CecGuest
{
    Works,
    Crashes, // "Segmentation fault"
    Missing, // "not found"
};

// The state of one simulated extender: its parameter stores and the facts its
// commands print. Plain value; copied into the simulator.
struct ExtenderProfile
{
    using Store = QList<std::pair<QString, QString>>; // printed in this order

    QString Name = QStringLiteral("hw2");
    QString FirmwareVersion = QStringLiteral("A7.3.2 Release");
    QString HostName = QStringLiteral("ast-client0A1B2C");
    QString MacAddress = QStringLiteral("02:4B:53:0A:1B:2C");
    QString IfconfigAddress; // empty: the simulator's own address
    QString IfconfigMask = QStringLiteral("255.255.255.0");
    Store Params = DefaultParams(); // "astparam g", "astparam dump", "astparam s"
    Store Defaults = DefaultDefaults(); // "astparam r"
    AudioProbe Audio = AudioProbe::Lumo;
    int AudioDelay = 7;
    bool AudioDelayFollowsSet = true; // false: a Lumo-looking probe that ignores the change
    CecGuest Cec = CecGuest::Works;
    bool Tonwell = false; // has "volume_read.sh"
    int Volume = 30;
    bool TimingPresent = true; // false: the timing file prints nothing
    int TimingWidth = 1920;
    int TimingHeight = 1080;
    int TimingRate = 60;
    CommandEffects Effects; // what the device commands changed

    static Store DefaultParams();
    static Store DefaultDefaults();
    // Value of a parameter in a store, nullopt when it is not defined there.
    static std::optional<QString> Get(const Store& store, const QString& key);
    static void Set(Store& store, const QString& key, const QString& value);
    static void Remove(Store& store, const QString& key);

    // A named profile; names can be joined with "+" ("hw1+rs232-dumb+undefined"),
    // later names changing what earlier ones set. nullopt for an unknown name.
    static std::optional<ExtenderProfile> Named(const QString& name);
    static QStringList Names();
};
