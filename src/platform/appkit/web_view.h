#pragma once
// A web view with a custom user agent. The web engine starts only when a scene that holds a
// web view opens; it lives in a plugin of the bundle, so other windows never load it.

#include <string>

#include "platform/appkit/view.h"

namespace platform {

struct URLRequest {
    explicit URLRequest(std::string address) : url(std::move(address)) {}
    std::string url;
};

class WebView : public View {
  public:
    static constexpr const char* kind = "WebView";
    explicit WebView(NativeWidget widget);
    ~WebView() override;
    const char* kindName() const override { return kind; }

    // Used from the next request on; set it before load() and the first request carries it.
    void setCustomUserAgent(const std::string& userAgent);
    std::string customUserAgent() const;
    // Loads in the background; failures show in the view only.
    void load(const URLRequest& request);
    // The address last asked for (empty before the first load).
    std::string url() const;

    // The web engine could be started (its plugin is in the bundle and loads).
    bool isAvailable() const;
    // Whether any web view has started the web engine in this process.
    static bool engineLoaded();

  private:
    struct Impl;
    std::unique_ptr<Impl> w_;
};

} // namespace platform
