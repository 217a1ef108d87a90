// The file dialog on GTK 3. Every GTK call is made on one thread,
// "dosya-secimi", started by the first request and kept for the run, so the
// window's own loop goes on drawing while a dialog is open.
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>

#include "channel.h"
#include "platform/file_dialog.h"
#include "named_thread.h"

namespace platform {
namespace {

using Choice = std::expected<std::vector<std::filesystem::path>, std::string>;

struct Request {
  std::string title;
  std::promise<Choice> done;
};

Choice run_dialog(const std::string& title) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Vazgeç",
                                                  GTK_RESPONSE_CANCEL, "_Aç", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  std::vector<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* name = names; name; name = name->next) {
      chosen.emplace_back(static_cast<const char*>(name->data));
      g_free(name->data);
    }
    g_slist_free(names);
  }
  gtk_widget_destroy(dialog);
  // The dialog leaves the screen only once its events are handled.
  while (gtk_events_pending()) gtk_main_iteration();
  return chosen;
}

void serve(Receiver<Request> requests) {
  // The program's number and text formats stay as they are.
  gtk_disable_setlocale();
  g_set_prgname("zerlavo-vedovizi");
  bool ready = gtk_init_check(nullptr, nullptr);
  while (auto request = requests.recv()) {
    if (ready) request->done.set_value(run_dialog(request->title));
    else request->done.set_value(std::unexpected(std::string("ekrana bağlanılamadı")));
  }
}

// The way to the GTK thread; never destroyed, as the thread is never joined.
Sender<Request>& gtk_requests() {
  static Sender<Request>* sender = [] {
    auto [to_gtk, from_callers] = make_channel<Request>();
    start_named_thread("dosya-secimi", "zerlavo_vedovizi",
                       [receiver = std::move(from_callers)]() mutable { serve(std::move(receiver)); });
    return new Sender<Request>(std::move(to_gtk));
  }();
  return *sender;
}

}  // namespace

Choice choose_files_to_open(const std::string& title) {
  Request request{title, {}};
  std::future<Choice> answer = request.done.get_future();
  if (!gtk_requests().send(std::move(request))) return std::unexpected(std::string("dosya seçimi başlatılamadı"));
  return answer.get();
}

}  // namespace platform
