// Windows implementation notes: one WQL query of Win32_Processor through COM; the
// last processor's "[cores]" + "Name" is kept.

#include "machineinfo.h"

#include <comdef.h>
#include <wbemidl.h>

namespace Platform {

// Asks WMI for the processors through COM: each step (security, locator, connection to ROOT\CIMV2,
// proxy blanket, query) runs only when the ones before it succeeded, and any failure leaves the
// result empty.
QString processorDescription()
{
    if (FAILED(CoInitialize(nullptr)))
        return QString();
    QString result;
    HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    IWbemLocator *locator = nullptr;
    IWbemServices *services = nullptr;
    IEnumWbemClassObject *enumerator = nullptr;
    // RPC_E_TOO_LATE means the process already set COM security earlier; that setting is accepted
    // as it stands.
    if ((SUCCEEDED(hr) || hr == RPC_E_TOO_LATE)
        && SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWbemLocator, reinterpret_cast<void **>(&locator)))
        && SUCCEEDED(locator->ConnectServer(_bstr_t(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0,
                                            nullptr, nullptr, &services))
        && SUCCEEDED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                       RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE,
                                       nullptr, EOAC_NONE))
        && SUCCEEDED(services->ExecQuery(_bstr_t(L"WQL"), _bstr_t(L"SELECT * FROM Win32_Processor"),
                                         WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                         nullptr, &enumerator))) {
        IWbemClassObject *object = nullptr;
        ULONG returned = 0;
        // Every processor found overwrites result, so only the last one listed remains, e.g. "[8]"
        // followed by its name.
        while (enumerator->Next(WBEM_INFINITE, 1, &object, &returned) == S_OK && returned) {
            VARIANT name, cores;
            VariantInit(&name);
            VariantInit(&cores);
            object->Get(L"Name", 0, &name, nullptr, nullptr);
            object->Get(L"NumberOfCores", 0, &cores, nullptr, nullptr);
            // A Name that is not a string still yields the bracketed core count with no name after
            // it.
            result = QStringLiteral("[%1]").arg(cores.uintVal)
                     + (name.vt == VT_BSTR ? QString::fromWCharArray(name.bstrVal) : QString());
            VariantClear(&name);
            VariantClear(&cores);
            object->Release();
        }
    }
    // Each interface stays null when its step was never reached, so only the ones obtained are
    // released, in reverse order of creation.
    if (enumerator)
        enumerator->Release();
    if (services)
        services->Release();
    if (locator)
        locator->Release();
    CoUninitialize();
    return result;
}

} // namespace Platform
