// The app's web process extension: WebKit loads it into every web process of
// the app. The shop's user agent ends with a bare "talk/" token, which the
// engine's settings refuse, so this extension puts the whole text on every
// request a page makes (the page itself, its sub-resources, redirects) and
// shows the same text as navigator.userAgent to the page's scripts.
//
// The text comes from the UI process as the extension's initialisation data;
// without it the extension changes nothing. Runs on the web process's main
// thread only.
#include <webkit/webkit-web-process-extension.h>

#include <string>

namespace {

std::string& userAgent() {
  static std::string text;  // set once, before any page exists
  return text;
}

gboolean onSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
    soup_message_headers_replace(headers, "User-Agent", userAgent().c_str());
  return FALSE;  // never blocks a request
}

void onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
}

// Before any script of a new document runs: navigator.userAgent answers the
// same text the requests carry.
void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  JSCValue* text = jsc_value_new_string(context, userAgent().c_str());
  JSCValue* define = jsc_context_evaluate(
      context,
      "(function (agent) {"
      "  Object.defineProperty(Navigator.prototype, 'userAgent', {get: function () { return agent; }, configurable: true});"
      "})",
      -1);
  if (define && jsc_value_is_function(define)) {
    JSCValue* result = jsc_value_function_call(define, JSC_TYPE_VALUE, text, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (define) g_object_unref(define);
  g_object_unref(text);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* data) {
  if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) return;
  const char* text = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  if (!text || !*text) return;
  userAgent() = text;
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
}
