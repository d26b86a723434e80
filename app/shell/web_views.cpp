// The web side of the shell: one web context with our URI scheme serving the
// embedded files under the content-security policy, the views (related, so
// both share one web process), what a view may do (nothing but our own
// pages: no navigation away, no new windows, no context menu, no developer
// tools, no file access), the message handler that carries commands, and a
// page loaded again when its web process ends.
#include <cstdlib>
#include <cstring>

#include "app/rules/content_policy.h"
#include "app/shell/file_drops.h"
#include "app/shell/shell.h"
#include "app/shell/ui_files.h"
#include "app/shell/web_setup.h"
#include "core/settings/paths.h"

namespace quenzo {

namespace {

// A page whose web process ends is loaded again, but at most this often
// within a minute: a page that crashes its process at once would otherwise
// restart it for good.
constexpr std::size_t kMostReloadsPerMinute = 3;
constexpr gint64 kMinute = 60 * G_USEC_PER_SEC;

std::string page_uri(const std::string& label) {
  return std::string(kUiOrigin) + "/index.html#" + label;
}

void serve_ui_file(WebKitURISchemeRequest* request, gpointer self) {
  const auto* shell = static_cast<const Shell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key = path && *path ? path : "/";
  if (key == "/") key = "/index.html";
  auto file = read_ui_file(key);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::string(std::move(file->bytes));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                           [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* body = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_policy(shell->files().origin()).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // With nosniff the web view checks stylesheets against this header, not
  // against the response's own type: without it every stylesheet is dropped.
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
  g_bytes_unref(data);
}

bool is_ours(const char* uri) {
  return uri && std::strncmp(uri, "quenzo://app/", 13) == 0;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_ours(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // responses: WebKit's default
}

gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(view), "quenzo-shell"));
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "quenzo-label"));
  shell->handle_message(label ? label : "", value, reply);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<Shell*>(self)->web_process_ended(view, reason);
}

WebKitWebView* answer_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->automation_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Quenzo");
  webkit_application_info_set_version(info, 0, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(answer_create_web_view), data);
}

}  // namespace

void Shell::build_web_context() {
  steady_caret();
  // WebKit's own stores (its caches, local storage, cookies) live in the
  // data home's cache folder like everything else the program keeps, not
  // in folders named after the program beside it.
  std::string web = cache_dir() + "/WebKit";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (web + "/data").c_str(), "base-cache-directory", (web + "/cache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context_, kUiScheme, serve_ui_file, this, nullptr);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(automation_started), this);
  }
}

WebKitWebView* Shell::make_view(const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = page_settings();

  // The first view carries the web context; the other is related to it, so
  // both share one web process.
  WebKitWebView* related = nullptr;
  for (auto& w : windows_)
    if (w->view) related = w->view;
  GObject* object = related
      ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                              "settings", settings, "is-controlled-by-automation", automation_, nullptr))
      : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                              "settings", settings, "is-controlled-by-automation", automation_, nullptr));
  auto* view = WEBKIT_WEB_VIEW(object);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_set_data(object, "quenzo-shell", this);
  g_object_set_data_full(object, "quenzo-label", g_strdup(label.c_str()), g_free);

  // The window label comes from the view the message arrived on, never from
  // the page: each view has a content manager of its own.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quenzo", nullptr);
  // Where shell.js's fileUrl points: the file server's origin and token.
  if (!files_.origin().empty()) {
    nlohmann::json files = {{"origin", files_.origin()}, {"token", files_.token()}};
    std::string source = "Object.defineProperty(globalThis, '__quenzoFiles', {value: Object.freeze(" +
                         files.dump() + ")});";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, "script-message-with-reply-received::quenzo", G_CALLBACK(on_message), view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  accept_file_drops(view);

  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  webkit_web_view_load_uri(view, page_uri(label).c_str());
  return view;
}

// Both views share one web process, so one crash reaches each of them here
// once: each view loads its own page again, once.
void Shell::web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
  // Ended on purpose: nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || (app_ && app_->quitting)) return;
  ShellWindow* w = nullptr;
  for (auto& each : windows_)
    if (each->view == view) w = each.get();
  if (!w) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
  gint64 now = g_get_monotonic_time();
  while (!w->reloads.empty() && now - w->reloads.front() >= kMinute) w->reloads.pop_front();
  if (w->reloads.size() >= kMostReloadsPerMinute) {
    // Only a crash loop is stopped here: the user's next look at the window
    // (the tray, the shortcut, a second start) loads it afresh.
    w->page_lost = true;
    g_warning("the web process of the %s window %s; it was loaded again %zu times within a minute, so it stays "
              "as it is until the window is asked for again", w->label.c_str(), why, w->reloads.size());
    return;
  }
  w->reloads.push_back(now);
  g_warning("the web process of the %s window %s; loading its page again", w->label.c_str(), why);
  // Loaded from the main loop, once WebKit has told every view of the end,
  // not from inside its telling.
  struct Reload {
    Shell* shell;
    WebKitWebView* view;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Reload*>(data);
        for (auto& each : r->shell->windows_)
          if (each->view == r->view) webkit_web_view_load_uri(r->view, page_uri(each->label).c_str());
        return G_SOURCE_REMOVE;
      },
      new Reload{this, WEBKIT_WEB_VIEW(g_object_ref(view))},
      [](gpointer data) {
        auto* r = static_cast<Reload*>(data);
        g_object_unref(r->view);
        delete r;
      });
}

bool Shell::load_lost_page(ShellWindow& w) {
  if (!w.page_lost || !w.view) return false;
  w.page_lost = false;
  g_message("the %s window was asked for: loading its page again", w.label.c_str());
  webkit_web_view_load_uri(w.view, page_uri(w.label).c_str());
  return true;
}

}  // namespace quenzo
