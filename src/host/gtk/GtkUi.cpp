/*
 * Turns the core's Ui calls into GTK behaviour and narrates each one through the printer. Alerts
 * wait in a deque, and only the front one is drawn as a libadwaita message dialog. A click,
 * answer() or the auto-answer policy settles an alert through dismissAt, which removes it,
 * narrates it, runs its onDismiss and then presentFront draws the next. Toasts and the activity
 * indicator reach the window only once attach has given one; screens go to the screen handler.
 */
#include "host/gtk/GtkUi.h"

#include "base/Strings.h"
#include "base/Url.h"
#include "host/gtk/GtkMainWindow.h"

#include <adwaita.h>

#include <cctype>

namespace norva {
namespace {

// Connected to every dialog's "response" signal with the GtkUi as data, so handlers are
// disconnected by that data before a dialog closes or the GtkUi is destroyed.
void onResponse(AdwMessageDialog* dialog, const char* response, gpointer self) {
  static_cast<GtkUi*>(self)->responded(GTK_WIDGET(dialog), response);
}

}  // namespace

GtkUi::GtkUi(Printer printer, NotificationCenter& notifications, Preferences& preferences)
    : print_(std::move(printer)), notifications_(notifications), preferences_(preferences) {}

GtkUi::~GtkUi() { dropDialogs(); }

// The dialogs go, but their Pending entries stay queued, so no onDismiss runs for them.
void GtkUi::dropDialogs() {
  for (auto& p : queue_) {
    if (!p.dialog) continue;
    g_signal_handlers_disconnect_by_data(p.dialog, this);
    gtk_window_destroy(GTK_WINDOW(p.dialog));
    g_object_unref(p.dialog);
    p.dialog = nullptr;
    p.entry = nullptr;
  }
}

void GtkUi::showAlert(Alert alert) {
  std::string buttons;
  // Buttons "OK" and "Cancel" narrate as "[OK | Cancel]".
  for (size_t i = 0; i < alert.buttons.size(); ++i) buttons += (i ? " | " : "") + alert.buttons[i].title;
  print_("alert [" + std::to_string(alert.tag) + "] " + alert.title + ": " + alert.message + " [" + buttons + "]");
  // An alert without buttons could never be closed.
  if (alert.buttons.empty()) alert.buttons.push_back({"确认", AlertButton::Style::Cancel});
  queue_.push_back(Pending{std::move(alert)});
  // The policy sees the alert already queued at the back; answering it here means it never gets a
  // dialog.
  if (autoAnswer_) {
    if (auto index = autoAnswer_(queue_.back().alert)) {
      dismissAt(queue_.size() - 1, *index, std::nullopt);
      return;
    }
  }
  // Only a first alert is drawn at once; later ones wait until dismissAt presents the next.
  if (queue_.size() == 1) presentFront();
}

void GtkUi::presentFront() {
  // Nothing to draw, or the front alert already has its dialog.
  if (queue_.empty() || queue_.front().dialog) return;
  Pending& p = queue_.front();
  const Alert& a = p.alert;
  GtkWindow* parent = window_ ? window_->window() : nullptr;
  GtkWidget* dialog = adw_message_dialog_new(parent, a.title.c_str(), a.message.empty() ? nullptr : a.message.c_str());
  auto* message = ADW_MESSAGE_DIALOG(dialog);
  std::optional<size_t> cancel, preferred;
  for (size_t i = 0; i < a.buttons.size(); ++i) {
    // Response ids are the button indices as text, which responded turns back into an index with
    // stoi.
    std::string id = std::to_string(i);
    adw_message_dialog_add_response(message, id.c_str(), a.buttons[i].title.c_str());
    switch (a.buttons[i].style) {
      case AlertButton::Style::Cancel:
        if (!cancel) cancel = i;
        break;
      case AlertButton::Style::Destructive:
        adw_message_dialog_set_response_appearance(message, id.c_str(), ADW_RESPONSE_DESTRUCTIVE);
        break;
      case AlertButton::Style::Default:
        adw_message_dialog_set_response_appearance(message, id.c_str(), ADW_RESPONSE_SUGGESTED);
        if (!preferred) preferred = i;
        break;
    }
  }
  // Escape and the window's close answer like the cancel button (or the first).
  adw_message_dialog_set_close_response(message, std::to_string(cancel.value_or(0)).c_str());
  if (preferred) adw_message_dialog_set_default_response(message, std::to_string(*preferred).c_str());
  if (a.textField) {
    p.entry = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(p.entry), a.textField->c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(p.entry), TRUE);
    adw_message_dialog_set_extra_child(message, p.entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), this);
  // The extra reference kept in Pending is released by the idle destroy's g_object_unref or by
  // dropDialogs.
  p.dialog = GTK_WIDGET(g_object_ref(dialog));
  gtk_window_present(GTK_WINDOW(dialog));
}

GtkWidget* GtkUi::shownDialog() const { return queue_.empty() ? nullptr : queue_.front().dialog; }

void GtkUi::responded(GtkWidget* dialog, const char* response) {
  // Matched by pointer because earlier alerts may have left the queue since this dialog was drawn;
  // an unparsable response counts as button 0.
  for (size_t i = 0; i < queue_.size(); ++i) {
    if (queue_[i].dialog != dialog) continue;
    int index = 0;
    try {
      index = std::stoi(response ? response : "0");
    } catch (...) {
    }
    std::optional<std::string> text;
    if (queue_[i].entry) text = gtk_editable_get_text(GTK_EDITABLE(queue_[i].entry));
    dismissAt(i, index, text);
    return;
  }
}

void GtkUi::dismissAt(size_t position, int index, const std::optional<std::string>& text) {
  // The entry leaves the queue before onDismiss runs, so a new alert raised from the callback
  // queues behind the rest.
  Pending p = std::move(queue_[position]);
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(position));
  if (p.dialog) {
    g_signal_handlers_disconnect_by_data(p.dialog, this);
    // A dialog answered by a command rather than a click closes too. It may be
    // inside its own "response" emission, so it goes once that is over.
    gtk_widget_set_visible(p.dialog, FALSE);
    // The reference rides along as the idle data and is dropped by g_object_unref once the destroy
    // has run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          gtk_window_destroy(GTK_WINDOW(d));
          return G_SOURCE_REMOVE;
        },
        p.dialog, g_object_unref);
  }
  // An index out of range, such as -1, narrates an empty title yet still reaches onDismiss.
  std::string title = index >= 0 && index < static_cast<int>(p.alert.buttons.size()) ? p.alert.buttons[index].title : "";
  print_("alert [" + std::to_string(p.alert.tag) + "] answered: " + title);
  // Without an entry, the alert's original textField is passed back unchanged.
  if (p.alert.onDismiss) p.alert.onDismiss(index, text ? text : p.alert.textField);
  presentFront();
}

bool GtkUi::answer(int tag, const std::string& button, std::optional<std::string> text) {
  for (size_t i = 0; i < queue_.size(); ++i) {
    const Alert& a = queue_[i].alert;
    if (a.tag != tag) continue;
    int index = -1;
    // The loop does not stop at a match, so with duplicate titles the last one wins.
    for (size_t b = 0; b < a.buttons.size(); ++b)
      if (a.buttons[b].title == button) index = static_cast<int>(b);
    // A number is used only when no title matches, so `1` means index 1 unless a button is titled
    // "1".
    if (index < 0 && !button.empty() && std::isdigit(static_cast<unsigned char>(button[0]))) {
      try {
        index = std::stoi(button);
      } catch (...) {
      }
    }
    if (index < 0 || index >= static_cast<int>(a.buttons.size())) return false;
    if (text && queue_[i].entry) gtk_editable_set_text(GTK_EDITABLE(queue_[i].entry), text->c_str());
    if (queue_[i].dialog) {
      // The same path as a tap on the dialog's button.
      adw_message_dialog_response(ADW_MESSAGE_DIALOG(queue_[i].dialog), std::to_string(index).c_str());
    } else {
      dismissAt(i, index, text);
    }
    return true;
  }
  return false;
}

void GtkUi::showToast(Toast toast) {
  print_("toast: " + toast.title + (toast.title.empty() ? "" : " — ") + toast.message +
         (toast.description ? " / " + *toast.description : ""));
  if (window_) window_->showToast(toast);
}

void GtkUi::openScreen(const std::string& name, const Value& params) {
  print_("screen opened: " + name + (params.empty() ? "" : " " + toJson(params)));
  if (screens_) screens_(name, params, true);
}

void GtkUi::closeScreen(const std::string& name) {
  print_("screen closed: " + name);
  if (screens_) screens_(name, Value::object(), false);
}

bool GtkUi::canOpenExternally(const std::string& url) {
  auto u = Url::parse(url);
  if (!u) return false;
  std::string s = asciiLower(u->scheme);
  if (s == "http" || s == "https") return true;
  // When nothing is launched, no handler is queried; only these schemes and http(s) count as
  // openable.
  if (!launchExternally_) return s == "tel" || s == "mailto" || s == "sms";
  // Only the handler's existence matters, so its reference is dropped at once.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(s.c_str());
  if (!handler) return false;
  g_object_unref(handler);
  return true;
}

bool GtkUi::openExternally(const std::string& url) {
  if (!canOpenExternally(url)) {
    print_("nothing can open: " + url);
    return false;
  }
  print_("opened by the system: " + url);
  if (launchExternally_) gtk_show_uri(window_ ? window_->window() : nullptr, url.c_str(), GDK_CURRENT_TIME);
  return true;
}

void GtkUi::setNetworkActivity(bool visible) {
  networkActivity_ = visible;
  if (window_) window_->setActivity(visible);
}

void GtkUi::setBadgeNumber(int number) {
  // Only a change of the number is narrated; setting the same badge again prints nothing.
  if (number != badge_) print_("badge: " + std::to_string(number));
  badge_ = number;
}

}  // namespace norva
