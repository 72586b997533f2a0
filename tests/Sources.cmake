# The test files of each test program, by folder under tests/. Listed, not globbed, like the
# libraries' sources: a new test file is a decision the build should see.

set(KESTROVA_TESTS_BASE
  base/async_mutex_test.cpp
  base/atomic_file_test.cpp
  base/base64_test.cpp
  base/clock_test.cpp
  base/jitter_test.cpp
  base/json_decode_test.cpp
  base/json_reader_test.cpp
  base/json_text_test.cpp
  base/json_writer_test.cpp
  base/log_limiter_test.cpp
  base/log_test.cpp
  base/notifier_test.cpp
  base/oneshot_test.cpp
  base/panic_test.cpp
  base/process_environment_test.cpp
  base/process_test.cpp
  base/regular_file_test.cpp
  base/remove_tree_test.cpp
  base/run_in_turn_test.cpp
  base/runtime_test.cpp
  base/text_test.cpp
  base/thread_test.cpp
)

set(KESTROVA_TESTS_SHELL
  shell/access_control_test.cpp
  shell/asset_resolver_test.cpp
  shell/bridge_router_test.cpp
  shell/bridge_wire_test.cpp
  shell/command_table_test.cpp
  shell/content_type_test.cpp
  shell/csp_header_test.cpp
  shell/event_relay_test.cpp
  shell/label_pattern_test.cpp
  shell/page_origin_test.cpp
  shell/state_registry_test.cpp
  shell/window_fit_test.cpp
)

set(KESTROVA_TESTS_CONFIG
  config/access_grants_test.cpp
  config/app_config_test.cpp
  config/embedded_ui_test.cpp
  config/permission_manifests_test.cpp
)

set(KESTROVA_TESTS_BACKEND
  backend/backend_restart_test.cpp
  backend/demo_sidecar_test.cpp
  backend/desktop_backend_state_test.cpp
  backend/keep_alive_test.cpp
  backend/output_lines_test.cpp
  backend/ready_line_test.cpp
  backend/sidecar_launch_test.cpp
  backend/supervision_test.cpp
)

set(KESTROVA_TESTS_RELEASE
  release/minisign_test.cpp
  release/names_and_digests_test.cpp
  release/tar_reader_test.cpp
  release/version_test.cpp
)

set(KESTROVA_TESTS_LIVE
  live/compatibility_test.cpp
  live/live_assets_test.cpp
  live/live_check_test.cpp
  live/live_commands_test.cpp
  live/live_runtime_test.cpp
  live/live_state_test.cpp
  live/live_update_loop_test.cpp
  live/manifest_test.cpp
  live/package_install_test.cpp
  live/prune_test.cpp
  live/selection_test.cpp
  live/ui_cache_test.cpp
)

set(KESTROVA_TESTS_BROWSER
  browser/bookmarks_test.cpp
  browser/browser_events_test.cpp
  browser/browser_label_test.cpp
  browser/browser_state_test.cpp
  browser/browser_url_test.cpp
  browser/download_name_test.cpp
  browser/downloads_dir_test.cpp
  browser/downloads_test.cpp
  browser/once_test.cpp
  browser/page_scripts_test.cpp
  browser/page_signal_test.cpp
  browser/show_download_test.cpp
  browser/store_test.cpp
)

# Main-thread calls need the window shell's main loop, the download opener a session bus
# (GLib, no display).
set(KESTROVA_TESTS_BROWSER_GTK
  browser_gtk/bookmark_dialogs_test.cpp
  browser_gtk/browser_views_test.cpp
  browser_gtk/download_opener_test.cpp
  browser_gtk/on_main_test.cpp
  browser_gtk/page_capture_test.cpp
  browser_gtk/page_helper_lists_test.cpp
  browser_gtk/page_helper_login_test.cpp
  browser_gtk/page_helper_signals_test.cpp
  browser_gtk/picker_test.cpp
)

set(KESTROVA_TESTS_DESKTOP
  desktop/cloud_credential_test.cpp
  desktop/login_item_test.cpp
  desktop/notification_plugin_test.cpp
  desktop/open_with_default_app_test.cpp
  desktop/os_permission_probe_gio_test.cpp
  desktop/os_permissions_full_disk_test.cpp
  desktop/os_permissions_settings_pages_test.cpp
  desktop/os_permissions_test.cpp
  desktop/secret_service_store_test.cpp
  desktop/session_notifications_test.cpp
  desktop/terminal_launch_test.cpp
  desktop/terminal_session_test.cpp
  desktop/workspace_picker_test.cpp
)

set(KESTROVA_TESTS_DESKTOP_GTK
  desktop_gtk/desktop_services_test.cpp
)

set(KESTROVA_TESTS_UPDATE
  update/check_and_install_test.cpp
  update/feed_updater_test.cpp
  update/install_tree_test.cpp
  update/native_feed_test.cpp
  update/update_state_test.cpp
  update/updater_settings_test.cpp
)

set(KESTROVA_TESTS_APP
  app/app_menu_test.cpp
  app/app_origin_plugin_test.cpp
  app/commands_test.cpp
  app/crash_test.cpp
  app/data_home_test.cpp
  app/deep_link_test.cpp
  app/desktop_actions_test.cpp
  app/desktop_backend_test.cpp
  app/dock_icon_test.cpp
  app/launch_context_test.cpp
  app/live_recovery_test.cpp
  app/live_setup_test.cpp
  app/logging_test.cpp
  app/mcp_settings_test.cpp
  app/native_updates_test.cpp
  app/resources_test.cpp
  app/tray_test.cpp
  app/update_status_test.cpp
)

set(KESTROVA_TESTS_SHELL_GTK
  shell_gtk/application_run_test.cpp
  shell_gtk/bridge_events_test.cpp
  shell_gtk/bridge_roundtrip_test.cpp
  shell_gtk/child_webview_downloads_test.cpp
  shell_gtk/child_webview_page_commands_test.cpp
  shell_gtk/child_webview_views_test.cpp
  shell_gtk/glib_ptr_test.cpp
  shell_gtk/main_thread_test.cpp
  shell_gtk/page_plugins_test.cpp
  shell_gtk/scheme_serving_test.cpp
  shell_gtk/surface_encode_test.cpp
  shell_gtk/single_instance_forwarding_test.cpp
  shell_gtk/webview_evaluate_test.cpp
  shell_gtk/webview_origin_test.cpp
  shell_gtk/webview_teardown_test.cpp
  shell_gtk/window_lifecycle_test.cpp
)

set(KESTROVA_TESTS_APP_GTK
  app_gtk/app_menu_gtk_test.cpp
  app_gtk/app_pages_only_test.cpp
  app_gtk/desktop_actions_gtk_test.cpp
  app_gtk/dock_icon_gtk_test.cpp
  app_gtk/exit_signals_test.cpp
  app_gtk/launch_test.cpp
  app_gtk/live_build_test.cpp
  app_gtk/main_window_test.cpp
  app_gtk/notification_plugin_gtk_test.cpp
  app_gtk/restart_test.cpp
  app_gtk/setup_test.cpp
  app_gtk/tray_gtk_test.cpp
  app_gtk/ui_cache_gtk_test.cpp
  app_gtk/window_events_test.cpp
)

# The first support layer: what every test program links.
set(KESTROVA_TEST_SUPPORT
  support/hostile_archives.cpp
  support/loopback_http.cpp
  support/manual_clock.cpp
  support/private_bus.cpp
  support/tar_builder.cpp
  support/temp_dir.cpp
)
