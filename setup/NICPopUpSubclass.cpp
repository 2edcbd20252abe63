/*
 * Fills the adapter popup from a background listing and turns the user's picks into Change or a
 * fresh listing. Opening disables the popup and, when DoLoad is set, starts the loader.
 * LoadThread_Finished merges the adapters into the address-keyed dictionary, adds one row per
 * address in key order plus the refresh row, leaves no row current and re-enables the popup.
 * Picking the refresh row empties the popup and lists again.
 */
#include "setup/NICPopUpSubclass.h"

#include "app/NotificationCenter.h"

namespace {

AdapterListLoader::Provider& DefaultProvider()
{
    // A function-local static, so SetDefaultAdapterProvider can replace it; each constructor hands
    // its loader the provider current at that moment.
    static AdapterListLoader::Provider provider = &SystemNetworkAdapters;
    return provider;
}

} // namespace

NICPopUpSubclass::NICPopUpSubclass(QWidget* parent)
    : LinuxCompatiblePopUp(parent)
    , m_loadThread(new AdapterListLoader(DefaultProvider(), this))
{
    connect(m_loadThread, &AdapterListLoader::Finished, this, &NICPopUpSubclass::LoadThread_Finished);
    connect(this, &LinuxCompatiblePopUp::Open, this, &NICPopUpSubclass::Event_Open);
    // activated, not currentIndexChanged: QComboBox moves its current row by
    // itself when rows are added or removed, and that must choose nothing.
    connect(this, &QComboBox::activated, this, &NICPopUpSubclass::Event_Activated);
}

NICPopUpSubclass::~NICPopUpSubclass()
{
    m_loadThread->Kill();
}

QString NICPopUpSubclass::RefreshRowText()
{
    return QStringLiteral("Refresh NIC List");
}

void NICPopUpSubclass::SetDefaultAdapterProvider(AdapterListLoader::Provider provider)
{
    // An empty provider falls back to the system list, so the stored provider is never empty.
    DefaultProvider() = provider ? std::move(provider) : AdapterListLoader::Provider(&SystemNetworkAdapters);
}

AdapterListLoader::Provider NICPopUpSubclass::DefaultAdapterProvider()
{
    return DefaultProvider();
}

std::optional<NetworkAdapter> NICPopUpSubclass::AdapterAt(int row) const
{
    // The last row is the refresh row, so adapter rows run from 0 to count() - 2; on an empty
    // popup the bound is -1 and every row is rejected.
    if (row < 0 || row >= count() - 1)
        return std::nullopt;
    const auto it = m_nicDictionary.constFind(itemData(row).toString());
    if (it == m_nicDictionary.constEnd())
        return std::nullopt;
    return *it;
}

void NICPopUpSubclass::Event_Open()
{
    setEnabled(false);
    if (DoLoad)
        StartListing();
    else
        setEnabled(true);
}

void NICPopUpSubclass::StartListing()
{
    m_loadThread->Start();
}

void NICPopUpSubclass::LoadThread_Finished(const NetworkAdapterList& adapters)
{
    for (const NetworkAdapter& adapter : adapters)
        m_nicDictionary.insert(adapter.IPAddress, adapter);
    // Blocks this popup's own signals for the rest of the handler, so adding rows and clearing the
    // current row raise no index signals.
    const QSignalBlocker blocker(this);
    for (auto it = m_nicDictionary.constBegin(); it != m_nicDictionary.constEnd(); ++it)
        addItem(it.key(), it.key());
    addItem(RefreshRowText());
    setCurrentIndex(-1);
    setEnabled(true);
    NotificationCenter::Send(QStringLiteral("NICSRebuilt"), count(), QVariant::fromValue<QObject*>(this));
}

void NICPopUpSubclass::Event_Activated(int index)
{
    if (index < 0)
        return;
    if (index == count() - 1) {
        {
            const QSignalBlocker blocker(this);
            clear();
        }
        setEnabled(false);
        StartListing(); // kills a listing still running first
        return;
    }
    emit Change();
}
