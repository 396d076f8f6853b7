/*
 * Listens for the engine's unopened-link event only while enabled; the address is copied even when
 * no toast instance exists to announce it.
 */
#include "shell/link_notice.hpp"

#include "platform/android.hpp"
#include "platform/engine.hpp"
#include "shell/toast.hpp"

namespace hr {

void LinkNotice::OnEnable() {
    notOpened_ = engine().linkNotOpened().Subscribe([this](const std::string& url) { NotOpened(url); });
}

void LinkNotice::OnDisable() {
    // The callback captures this, so the subscription must not outlast the component.
    notOpened_.Reset();
}

void LinkNotice::NotOpened(const std::string& url) {
    AndroidBridge::Current().SetClipboardText(url);
    if (Toast* toast = Toast::Instance.Get()) toast->ShowAndroidToastMessage(kNotOpened, 0);
}

}  // namespace hr
