// The X display as the device of `ferrycon type`.
#include "device.h"
#include "xinput/xinput.h"

namespace kf::ferrycon {
namespace {

// Puts one X sink behind the Device interface: each call goes straight through, so the chosen
// window, the key position setting and the stop key live in the sink and nothing is kept here.
// openDevice wraps a sink only once it has opened, so sink_ is set from then on, while
// localLayoutName opens a sink of its own for its single question.
class XDevice final : public Device {
  public:
    explicit XDevice(std::unique_ptr<xinput::Sink> sink) : sink_(std::move(sink)) {}
    runner::Sink& sink() override { return *sink_; }
    Status choose(const std::string& titlePart) override { return sink_->SetTarget(titlePart); }
    void usePositions(bool on) override { sink_->UsePositions(on); }
    std::shared_ptr<const layouts::Layout> layoutFor(std::string_view text) override {
        return sink_->LayoutFor(text);
    }
    Status setStopKey(const std::string& name) override { return sink_->SetStopKey(name); }
    void requestStop() override { sink_->RequestStop(); }
    std::optional<Error> gone() override { return sink_->Gone(); }
    Expected<watch::Image> capture() override { return sink_->CaptureTarget(); }

  private:
    std::unique_ptr<xinput::Sink> sink_;
};

}  // namespace

Expected<std::unique_ptr<Device>> openDevice() {
    auto sink = xinput::Sink::Open();
    if (!sink) return fail(sink.error());
    return std::unique_ptr<Device>(new XDevice(std::move(*sink)));
}

std::string localLayoutName() {
    auto sink = xinput::Sink::Open();
    // Failing to open a sink counts as an unknown layout, so the help text still prints.
    if (!sink) return "";
    return (*sink)->LayoutName();
}

}  // namespace kf::ferrycon
