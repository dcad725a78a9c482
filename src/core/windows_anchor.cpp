// Keeps the windows library non-empty while no window has landed yet.
namespace zentrova_windows_anchor {}
