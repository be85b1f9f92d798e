// The builder side: functions that make nodes and the chained setters.
#include "ui/ui.h"

namespace kf::ui {
namespace {

template <class T>
T* as(const NodePtr& n) {
    // The cast yields null for a node of another kind, which is why the setters below silently do
    // nothing on a widget they don't fit.
    return dynamic_cast<T*>(n.get());
}

template <class T, class... A>
Item build(T** bind, A&&... args) {
    auto n = std::make_shared<T>(std::forward<A>(args)...);
    // The caller gets a plain pointer without ownership; the node lives as long as some Item or
    // tree holds it.
    if (bind) *bind = n.get();
    return Item(std::move(n));
}

}  // namespace

Item Item::minWidth(int v) const {
    // The setter is const because it changes the shared node, not the Item; the copy returned
    // refers to the same node. The size setters need a node, so they must not be called on a
    // default-constructed Item.
    node->minWidth = v;
    return *this;
}
Item Item::minHeight(int v) const {
    node->minHeight = v;
    return *this;
}
Item Item::maxWidth(int v) const {
    node->maxWidth = v;
    return *this;
}
Item Item::maxHeight(int v) const {
    node->maxHeight = v;
    return *this;
}
Item Item::stretch(int v) const {
    // 0 keeps even a growing kind at its minimum, while -1 returns to the kind's default weight.
    node->stretch = v;
    return *this;
}

Item Item::disabled() const {
    if (auto c = as<Control>(node)) c->startDisabled = true;
    return *this;
}
Item Item::asDefault() const {
    if (auto c = as<Control>(node)) c->isDefault = true;
    return *this;
}
Item Item::asCancel() const {
    if (auto c = as<Control>(node)) c->isCancel = true;
    return *this;
}
Item Item::cue(std::string text) const {
    // A NumberEdit is a Control but not an Edit, so cue, readOnly and password leave it alone.
    if (auto e = as<Edit>(node)) e->cue = std::move(text);
    return *this;
}
Item Item::readOnly() const {
    if (auto e = as<Edit>(node)) e->readOnly = true;
    return *this;
}
Item Item::password() const {
    if (auto e = as<Edit>(node)) e->password = true;
    return *this;
}
Item Item::suffix(std::string text) const {
    if (auto e = as<NumberEdit>(node)) e->suffix = std::move(text);
    return *this;
}
Item Item::checked(bool on) const {
    if (auto c = as<CheckBox>(node)) c->initial = on;
    return *this;
}
Item Item::value(int64_t v) const {
    if (auto e = as<NumberEdit>(node)) e->setValue(v);
    return *this;
}
Item Item::current(int i) const {
    if (auto c = as<ComboBox>(node)) c->setCurrent(i);
    return *this;
}
Item Item::onChange(std::function<void()> fn) const {
    // The three kinds share no base that declares onChange, so each is tried in turn. For other
    // kinds the function is dropped; a TabWidget has its own onChange, which takes an int.
    if (auto e = as<Edit>(node))
        e->onChange = std::move(fn);
    else if (auto c = as<CheckBox>(node))
        c->onChange = std::move(fn);
    else if (auto b = as<ComboBox>(node))
        b->onChange = std::move(fn);
    return *this;
}

Item label(std::string text, Label** bind) {
    return build<Label>(bind, std::move(text));
}
Item lineEdit(Edit** bind) {
    return build<Edit>(bind);
}
Item textView(TextView** bind) {
    return build<TextView>(bind);
}
Item numberEdit(int64_t lo, int64_t hi, NumberEdit** bind) {
    return build<NumberEdit>(bind, lo, hi);
}
Item checkBox(std::string text, CheckBox** bind) {
    return build<CheckBox>(bind, std::move(text));
}
Item comboBox(std::vector<std::string> choices, ComboBox** bind) {
    return build<ComboBox>(bind, std::move(choices));
}
Item button(std::string text, std::function<void()> onClick, Button** bind) {
    return build<Button>(bind, std::move(text), std::move(onClick));
}
Item progressBar(ProgressBar** bind) {
    return build<ProgressBar>(bind);
}
Item tabs(std::vector<std::pair<std::string, Item>> pages, TabWidget** bind) {
    std::vector<TabWidget::Page> p;
    // Only the node is taken from each Item, so the page shares ownership of its content.
    for (auto& [title, content] : pages) p.push_back({title, content.node});
    return build<TabWidget>(bind, std::move(p));
}

}  // namespace kf::ui
