// How messages name an analysis point ("FILE:LINE: .ac at f = 100 Hz"): a
// text made already, or one formatted only when a message or the trace
// needs it, so that a point nobody reports on costs no string.
#pragma once

#include <concepts>
#include <string>

namespace tolvan {

class PointName {
  public:
    // Refers to `text`, which outlives the name.
    PointName(const std::string &text) : text_(&text) {}
    // Formats with `format()` on demand; `format` outlives the name.
    template <typename Format>
    requires requires(const Format &f) {
        { f() } -> std::convertible_to<std::string>;
    }
    explicit PointName(const Format &format)
        : context_(&format), format_([](const void *f) -> std::string {
              return (*static_cast<const Format *>(f))();
          }) {}
    PointName(const PointName &) = delete;
    PointName &operator=(const PointName &) = delete;

    std::string str() const { return text_ != nullptr ? *text_ : format_(context_); }

  private:
    const std::string *text_ = nullptr;
    const void *context_ = nullptr;
    std::string (*format_)(const void *) = nullptr;
};

} // namespace tolvan
