#pragma once

#include <QMap>
#include <QString>

#include <optional>

#include "app/LinuxCompatiblePopUp.h"
#include "app/NetworkAdapter.h"
#include "setup/AdapterListLoader.h"

// The adapter popup: one row per distinct IPv4 address of the local adapters,
// listed on a background thread when the popup opens, then "Refresh NIC List".
// Disabled while it lists. It never chooses a row itself: only a row the user
// picks raises Change. Main thread.
class NICPopUpSubclass final : public LinuxCompatiblePopUp
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NICPopUpSubclass)

public:
    explicit NICPopUpSubclass(QWidget* parent = nullptr);
    ~NICPopUpSubclass() override;

    static QString RefreshRowText(); // "Refresh NIC List"

    // Where new popups take their adapters from (the system's list by default).
    static void SetDefaultAdapterProvider(AdapterListLoader::Provider provider);
    static AdapterListLoader::Provider DefaultAdapterProvider();

    // List when the popup opens; otherwise it is only enabled and stays empty.
    bool DoLoad = false;

    AdapterListLoader* LoadThread() const { return m_loadThread; }
    // The adapter of an adapter row; nullopt for the last row or no row.
    std::optional<NetworkAdapter> AdapterAt(int row) const;

signals:
    // The user picked an adapter row.
    void Change();

private:
    void Event_Open();
    void Event_Activated(int index);
    void LoadThread_Finished(const NetworkAdapterList& adapters);
    void StartListing();

    // Keyed by address; entries of adapters gone since an earlier listing stay.
    QMap<QString, NetworkAdapter> m_nicDictionary;
    AdapterListLoader* m_loadThread = nullptr;
};
