// The page API namespace __BRIDGE__: thin callers of the bridge object's
// invoke, grouped as app, core, dpi, event, image, menu, mocks, path, tray,
// webview, webviewWindow and window.
var __BRIDGE_IIFE__ = (function () {
  'use strict';
  const internals = () => window.__BRIDGE_INTERNALS__;

  // ---- core ---------------------------------------------------------------
  const SERIALIZE_TO_IPC_FN = '__BRIDGE_TO_IPC_KEY__';

  function invoke(cmd, args = {}, options) {
    return internals().invoke(cmd, args, options);
  }
  function transformCallback(callback, once = false) {
    return internals().transformCallback(callback, once);
  }
  function convertFileSrc(filePath, protocol = 'asset') {
    return internals().convertFileSrc(filePath, protocol);
  }
  function isBridgeHost() {
    return !!window.isBridgeHost;
  }

  // A stream of messages from the native side, handed on in index order.
  class Channel {
    #onmessage = () => {};
    #next = 0;
    #early = new Map();
    #end = undefined;

    constructor(onmessage) {
      if (onmessage) this.#onmessage = onmessage;
      this.id = transformCallback((raw) => this.#receive(raw));
    }

    #receive(raw) {
      const index = raw.index;
      if ('end' in raw) {
        this.#end = index;
      } else if (index === this.#next) {
        this.#next += 1;
        this.#onmessage(raw.message);
        while (this.#early.has(this.#next)) {
          const message = this.#early.get(this.#next);
          this.#early.delete(this.#next);
          this.#next += 1;
          this.#onmessage(message);
        }
      } else if (index > this.#next) {
        this.#early.set(index, raw.message);
      }
      if (this.#end !== undefined && this.#next >= this.#end) this.cleanupCallback();
    }

    cleanupCallback() {
      internals().unregisterCallback(this.id);
    }
    set onmessage(handler) {
      this.#onmessage = handler;
    }
    get onmessage() {
      return this.#onmessage;
    }
    [SERIALIZE_TO_IPC_FN]() {
      return `__CHANNEL__:${this.id}`;
    }
    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]();
    }
  }

  class PluginListener {
    constructor(plugin, event, channelId) {
      this.plugin = plugin;
      this.event = event;
      this.channelId = channelId;
    }
    unregister() {
      return invoke(`plugin:${this.plugin}|remove_listener`, { event: this.event, channelId: this.channelId });
    }
  }

  async function addPluginListener(plugin, event, cb) {
    const handler = new Channel(cb);
    await invoke(`plugin:${plugin}|register_listener`, { event, handler });
    return new PluginListener(plugin, event, handler.id);
  }

  // A native resource held for the page under a resource id.
  class Resource {
    #rid;
    get rid() {
      return this.#rid;
    }
    constructor(rid) {
      this.#rid = rid;
    }
    async close() {
      return invoke('plugin:resources|close', { rid: this.rid });
    }
  }

  const core = Object.freeze({
    SERIALIZE_TO_IPC_FN, Channel, PluginListener, Resource,
    addPluginListener, convertFileSrc, invoke, isBridgeHost, transformCallback,
  });

  // ---- dpi ----------------------------------------------------------------
  // A value of two numbers, a and b, of one kind ('Logical' or 'Physical');
  // made from the two numbers, from {a, b} or from {[kind]: {a, b}}.
  function pairOf(kind, a, b) {
    return class {
      constructor(first, second) {
        this.type = kind;
        if (typeof first === 'object' && first !== null) {
          const source = first[kind] || first;
          this[a] = source[a];
          this[b] = source[b];
        } else {
          this[a] = first;
          this[b] = second;
        }
      }
      [SERIALIZE_TO_IPC_FN]() {
        return { [a]: this[a], [b]: this[b] };
      }
      toJSON() {
        return this[SERIALIZE_TO_IPC_FN]();
      }
    };
  }

  class LogicalSize extends pairOf('Logical', 'width', 'height') {
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
  }
  class PhysicalSize extends pairOf('Physical', 'width', 'height') {
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
  }
  class LogicalPosition extends pairOf('Logical', 'x', 'y') {
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
  }
  class PhysicalPosition extends pairOf('Physical', 'x', 'y') {
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
  }

  // A logical or physical value, sent tagged with its kind.
  function eitherOf(member, Logical, Physical, a, b) {
    return class {
      constructor(value) {
        this[member] = value;
      }
      toLogical(scaleFactor) {
        const v = this[member];
        return v instanceof Logical ? v : v.toLogical(scaleFactor);
      }
      toPhysical(scaleFactor) {
        const v = this[member];
        return v instanceof Physical ? v : v.toPhysical(scaleFactor);
      }
      [SERIALIZE_TO_IPC_FN]() {
        const v = this[member];
        return { [v.type]: { [a]: v[a], [b]: v[b] } };
      }
      toJSON() {
        return this[SERIALIZE_TO_IPC_FN]();
      }
    };
  }
  class Size extends eitherOf('size', LogicalSize, PhysicalSize, 'width', 'height') {}
  class Position extends eitherOf('position', LogicalPosition, PhysicalPosition, 'x', 'y') {}

  const dpi = Object.freeze({ LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize, Position, Size });

  // ---- event --------------------------------------------------------------
  const BridgeEvent = Object.freeze({
    WINDOW_RESIZED: 'bridge://resize',
    WINDOW_MOVED: 'bridge://move',
    WINDOW_CLOSE_REQUESTED: 'bridge://close-requested',
    WINDOW_DESTROYED: 'bridge://destroyed',
    WINDOW_FOCUS: 'bridge://focus',
    WINDOW_BLUR: 'bridge://blur',
    WINDOW_SCALE_FACTOR_CHANGED: 'bridge://scale-change',
    WINDOW_THEME_CHANGED: 'bridge://theme-changed',
    WINDOW_CREATED: 'bridge://window-created',
    WEBVIEW_CREATED: 'bridge://webview-created',
    DRAG_ENTER: 'bridge://drag-enter',
    DRAG_OVER: 'bridge://drag-over',
    DRAG_DROP: 'bridge://drag-drop',
    DRAG_LEAVE: 'bridge://drag-leave',
  });

  function eventTarget(target) {
    if (target === undefined) return { kind: 'Any' };
    if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
    return target;
  }

  async function unlistenEvent(event, eventId) {
    window.__BRIDGE_EVENT_PLUGIN_INTERNALS__.unregisterListener(event, eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
  }

  async function listen(event, handler, options) {
    const target = eventTarget(options && options.target);
    const eventId = await invoke('plugin:event|listen', { event, target, handler: transformCallback(handler) });
    return () => unlistenEvent(event, eventId);
  }

  async function once(event, handler, options) {
    return listen(event, (eventData) => {
      unlistenEvent(event, eventData.id).catch(() => {});
      handler(eventData);
    }, options);
  }

  async function emit(event, payload) {
    await invoke('plugin:event|emit', { event, payload });
  }

  async function emitTo(target, event, payload) {
    await invoke('plugin:event|emit_to', { target: eventTarget(target), event, payload });
  }

  const event = Object.freeze({ BridgeEvent, emit, emitTo, listen, once });

  // ---- app ----------------------------------------------------------------
  const app = Object.freeze({
    getVersion: () => invoke('plugin:app|version'),
    getName: () => invoke('plugin:app|name'),
    getBridgeVersion: () => invoke('plugin:app|bridge_version'),
    getIdentifier: () => invoke('plugin:app|identifier'),
    getBundleType: () => invoke('plugin:app|bundle_type'),
    supportsMultipleWindows: () => invoke('plugin:app|supports_multiple_windows'),
    show: () => invoke('plugin:app|app_show'),
    hide: () => invoke('plugin:app|app_hide'),
    setTheme: (theme) => invoke('plugin:app|set_app_theme', { theme }),
    setDockVisibility: (visible) => invoke('plugin:app|set_dock_visibility', { visible }),
    fetchDataStoreIdentifiers: () => invoke('plugin:app|fetch_data_store_identifiers'),
    removeDataStore: (uuid) => invoke('plugin:app|remove_data_store', { uuid }),
    defaultWindowIcon: async () => {
      const rid = await invoke('plugin:app|default_window_icon');
      return rid === null ? null : new Image(rid);
    },
    onBackButtonPress: (handler) => addPluginListener('app', 'back-button', handler),
  });

  // ---- image --------------------------------------------------------------
  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await invoke('plugin:image|new', { rgba: imageBytes(rgba), width, height }));
    }
    static async fromBytes(bytes) {
      return new Image(await invoke('plugin:image|from_bytes', { bytes: imageBytes(bytes) }));
    }
    static async fromPath(path) {
      return new Image(await invoke('plugin:image|from_path', { path }));
    }
    async rgba() {
      return new Uint8Array(await invoke('plugin:image|rgba', { rid: this.rid }));
    }
    async size() {
      return invoke('plugin:image|size', { rid: this.rid });
    }
  }

  function imageBytes(bytes) {
    return bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes) ? bytes : Array.from(bytes);
  }

  // Images travel as a resource id, bytes or a path.
  function transformImage(image) {
    if (image === null || image === undefined) return null;
    if (typeof image === 'string') return image;
    if (image instanceof Image) return image.rid;
    return imageBytes(image);
  }

  const image = Object.freeze({ Image, transformImage });

  // ---- menu ---------------------------------------------------------------
  class MenuItemBase extends Resource {
    #id;
    #kind;
    constructor(rid, id, kind) {
      super(rid);
      this.#id = id;
      this.#kind = kind;
    }
    get id() {
      return this.#id;
    }
    get kind() {
      return this.#kind;
    }
    call(cmd, args = {}) {
      return invoke(`plugin:menu|${cmd}`, { rid: this.rid, kind: this.kind, ...args });
    }
    text() {
      return this.call('text');
    }
    setText(text) {
      return this.call('set_text', { text });
    }
    isEnabled() {
      return this.call('is_enabled');
    }
    setEnabled(enabled) {
      return this.call('set_enabled', { enabled });
    }
    static async create(Kind, kind, options = {}) {
      const handler = new Channel();
      if (options.action) handler.onmessage = options.action;
      const { action, items, icon, ...rest } = options;
      const [rid, id] = await invoke('plugin:menu|new', {
        kind,
        options: {
          ...rest,
          icon: icon === undefined ? undefined : transformImage(icon),
          items: items && items.map((item) => ('rid' in item ? [item.rid, item.kind] : item)),
        },
        handler,
      });
      return new Kind(rid, id);
    }
  }

  class MenuItem extends MenuItemBase {
    constructor(rid, id) {
      super(rid, id, 'MenuItem');
    }
    static new(options) {
      return MenuItemBase.create(MenuItem, 'MenuItem', options);
    }
    setAccelerator(accelerator) {
      return this.call('set_accelerator', { accelerator });
    }
  }

  class CheckMenuItem extends MenuItem {
    constructor(rid, id) {
      super(rid, id);
      Object.defineProperty(this, 'kind', { value: 'Check' });
    }
    static new(options) {
      return MenuItemBase.create(CheckMenuItem, 'Check', options);
    }
    isChecked() {
      return this.call('is_checked');
    }
    setChecked(checked) {
      return this.call('set_checked', { checked });
    }
  }

  class IconMenuItem extends MenuItem {
    constructor(rid, id) {
      super(rid, id);
      Object.defineProperty(this, 'kind', { value: 'Icon' });
    }
    static new(options) {
      return MenuItemBase.create(IconMenuItem, 'Icon', options);
    }
    setIcon(icon) {
      return this.call('set_icon', { icon: transformImage(icon) });
    }
  }

  class PredefinedMenuItem extends MenuItemBase {
    constructor(rid, id) {
      super(rid, id, 'Predefined');
    }
    static new(options) {
      return MenuItemBase.create(PredefinedMenuItem, 'Predefined', options);
    }
  }

  function itemFrom([rid, id, kind]) {
    const kinds = { MenuItem, Check: CheckMenuItem, Icon: IconMenuItem, Predefined: PredefinedMenuItem, Submenu };
    return new (kinds[kind] || MenuItem)(rid, id);
  }

  class MenuContainer extends MenuItemBase {
    append(items) {
      return this.call('append', { items: [].concat(items).map((i) => [i.rid, i.kind]) });
    }
    prepend(items) {
      return this.call('prepend', { items: [].concat(items).map((i) => [i.rid, i.kind]) });
    }
    insert(items, position) {
      return this.call('insert', { items: [].concat(items).map((i) => [i.rid, i.kind]), position });
    }
    remove(item) {
      return this.call('remove', { item: [item.rid, item.kind] });
    }
    async removeAt(position) {
      const item = await this.call('remove_at', { position });
      return item ? itemFrom(item) : null;
    }
    async items() {
      return (await this.call('items')).map(itemFrom);
    }
    async get(id) {
      const item = await this.call('get', { id });
      return item ? itemFrom(item) : null;
    }
    popup(at, window) {
      return this.call('popup', { window: window ? window.label : null, at: at instanceof Position ? at : at ? new Position(at) : null });
    }
  }

  class Submenu extends MenuContainer {
    constructor(rid, id) {
      super(rid, id, 'Submenu');
    }
    static new(options) {
      return MenuItemBase.create(Submenu, 'Submenu', options);
    }
    setIcon(icon) {
      return this.call('set_icon', { icon: transformImage(icon) });
    }
    setAsWindowsMenuForNSApp() {
      return this.call('set_as_windows_menu_for_nsapp');
    }
    setAsHelpMenuForNSApp() {
      return this.call('set_as_help_menu_for_nsapp');
    }
  }

  class Menu extends MenuContainer {
    constructor(rid, id) {
      super(rid, id, 'Menu');
    }
    static new(options) {
      return MenuItemBase.create(Menu, 'Menu', options);
    }
    static async default() {
      const [rid, id] = await invoke('plugin:menu|create_default');
      return new Menu(rid, id);
    }
    async setAsAppMenu() {
      const previous = await invoke('plugin:menu|set_as_app_menu', { rid: this.rid });
      return previous ? new Menu(previous[0], previous[1]) : null;
    }
    async setAsWindowMenu(window) {
      const previous = await invoke('plugin:menu|set_as_window_menu', { rid: this.rid, window: window ? window.label : null });
      return previous ? new Menu(previous[0], previous[1]) : null;
    }
  }

  const menu = Object.freeze({ CheckMenuItem, IconMenuItem, Menu, MenuItem, PredefinedMenuItem, Submenu });

  // ---- tray ---------------------------------------------------------------
  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }
    static async getById(id) {
      const rid = await invoke('plugin:tray|get_by_id', { id });
      return rid === null ? null : new TrayIcon(rid, id);
    }
    static removeById(id) {
      return invoke('plugin:tray|remove_by_id', { id });
    }
    static async new(options = {}) {
      const { action, icon, menu: trayMenu, ...rest } = options;
      const handler = new Channel();
      if (action) handler.onmessage = action;
      const [rid, id] = await invoke('plugin:tray|new', {
        options: { ...rest, icon: icon === undefined ? undefined : transformImage(icon), menu: trayMenu ? [trayMenu.rid, trayMenu.kind] : undefined },
        handler,
      });
      return new TrayIcon(rid, id);
    }
    setIcon(icon) {
      return invoke('plugin:tray|set_icon', { rid: this.rid, icon: transformImage(icon) });
    }
    setMenu(trayMenu) {
      return invoke('plugin:tray|set_menu', { rid: this.rid, menu: trayMenu ? [trayMenu.rid, trayMenu.kind] : null });
    }
    setTooltip(tooltip) {
      return invoke('plugin:tray|set_tooltip', { rid: this.rid, tooltip });
    }
    setTitle(title) {
      return invoke('plugin:tray|set_title', { rid: this.rid, title });
    }
    setVisible(visible) {
      return invoke('plugin:tray|set_visible', { rid: this.rid, visible });
    }
    setTempDirPath(path) {
      return invoke('plugin:tray|set_temp_dir_path', { rid: this.rid, path });
    }
    setIconAsTemplate(asTemplate) {
      return invoke('plugin:tray|set_icon_as_template', { rid: this.rid, asTemplate });
    }
    setIconWithAsTemplate(icon, asTemplate) {
      return invoke('plugin:tray|set_icon_with_as_template', { rid: this.rid, icon: transformImage(icon), asTemplate });
    }
    setShowMenuOnLeftClick(onLeft) {
      return invoke('plugin:tray|set_show_menu_on_left_click', { rid: this.rid, onLeft });
    }
  }

  const tray = Object.freeze({ TrayIcon });

  // ---- path ---------------------------------------------------------------
  const BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8,
    Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15,
    AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23,
  });

  const directory = (dir) => () => invoke('plugin:path|resolve_directory', { directory: dir });

  const path = Object.freeze({
    BaseDirectory,
    audioDir: directory(BaseDirectory.Audio),
    cacheDir: directory(BaseDirectory.Cache),
    configDir: directory(BaseDirectory.Config),
    dataDir: directory(BaseDirectory.Data),
    localDataDir: directory(BaseDirectory.LocalData),
    documentDir: directory(BaseDirectory.Document),
    downloadDir: directory(BaseDirectory.Download),
    pictureDir: directory(BaseDirectory.Picture),
    publicDir: directory(BaseDirectory.Public),
    videoDir: directory(BaseDirectory.Video),
    resourceDir: directory(BaseDirectory.Resource),
    tempDir: directory(BaseDirectory.Temp),
    appConfigDir: directory(BaseDirectory.AppConfig),
    appDataDir: directory(BaseDirectory.AppData),
    appLocalDataDir: directory(BaseDirectory.AppLocalData),
    appCacheDir: directory(BaseDirectory.AppCache),
    appLogDir: directory(BaseDirectory.AppLog),
    desktopDir: directory(BaseDirectory.Desktop),
    executableDir: directory(BaseDirectory.Executable),
    fontDir: directory(BaseDirectory.Font),
    homeDir: directory(BaseDirectory.Home),
    runtimeDir: directory(BaseDirectory.Runtime),
    templateDir: directory(BaseDirectory.Template),
    resolveResource: (resourcePath) =>
      invoke('plugin:path|resolve_directory', { directory: BaseDirectory.Resource, path: resourcePath }),
    sep: () => internals().plugins.path.sep,
    delimiter: () => internals().plugins.path.delimiter,
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    normalize: (p) => invoke('plugin:path|normalize', { path: p }),
    join: (...paths) => invoke('plugin:path|join', { paths }),
    dirname: (p) => invoke('plugin:path|dirname', { path: p }),
    extname: (p) => invoke('plugin:path|extname', { path: p }),
    basename: (p, ext) => invoke('plugin:path|basename', { path: p, ext }),
    isAbsolute: (p) => invoke('plugin:path|is_absolute', { path: p }),
  });

  // ---- window -------------------------------------------------------------
  function monitorFrom(m) {
    return m === null
      ? null
      : {
          name: m.name,
          scaleFactor: m.scaleFactor,
          position: new PhysicalPosition(m.position),
          size: new PhysicalSize(m.size),
          workArea: { position: new PhysicalPosition(m.workArea.position), size: new PhysicalSize(m.workArea.size) },
        };
  }

  // Event listening scoped to one window or web view.
  class Listening {
    async listen(name, handler) {
      return listen(name, handler, { target: this.eventTarget() });
    }
    async once(name, handler) {
      return once(name, handler, { target: this.eventTarget() });
    }
    async emit(name, payload) {
      return emit(name, payload);
    }
    async emitTo(target, name, payload) {
      return emitTo(target, name, payload);
    }
    onDragDropEvent(handler) {
      const forward = (type) => (e) => handler({ ...e, payload: { type, ...(e.payload || {}) } });
      const offs = Promise.all([
        this.listen(BridgeEvent.DRAG_ENTER, forward('enter')),
        this.listen(BridgeEvent.DRAG_OVER, forward('over')),
        this.listen(BridgeEvent.DRAG_DROP, forward('drop')),
        this.listen(BridgeEvent.DRAG_LEAVE, forward('leave')),
      ]);
      return offs.then((list) => () => list.forEach((off) => off()));
    }
  }

  class Window extends Listening {
    constructor(label, options = {}) {
      super();
      this.label = label;
      if (!options.skip) {
        invoke('plugin:window|create', { options: { ...options, parent: options.parent && options.parent.label, label } })
          .then(() => this.emit('bridge://created'))
          .catch((e) => this.emit('bridge://error', e));
      }
    }
    static async getByLabel(label) {
      return (await getAllWindows()).find((w) => w.label === label) || null;
    }
    static getCurrent() {
      return getCurrentWindow();
    }
    static getAll() {
      return getAllWindows();
    }
    static async getFocusedWindow() {
      for (const w of await getAllWindows()) if (await w.isFocused()) return w;
      return null;
    }
    eventTarget() {
      return { kind: 'Window', label: this.label };
    }
    call(cmd, args = {}) {
      return invoke(`plugin:window|${cmd}`, { label: this.label, ...args });
    }
    async scaleFactor() {
      return this.call('scale_factor');
    }
    async innerPosition() {
      return new PhysicalPosition(await this.call('inner_position'));
    }
    async outerPosition() {
      return new PhysicalPosition(await this.call('outer_position'));
    }
    async innerSize() {
      return new PhysicalSize(await this.call('inner_size'));
    }
    async outerSize() {
      return new PhysicalSize(await this.call('outer_size'));
    }
    isFullscreen() { return this.call('is_fullscreen'); }
    isMinimized() { return this.call('is_minimized'); }
    isMaximized() { return this.call('is_maximized'); }
    isFocused() { return this.call('is_focused'); }
    isDecorated() { return this.call('is_decorated'); }
    isResizable() { return this.call('is_resizable'); }
    isMaximizable() { return this.call('is_maximizable'); }
    isMinimizable() { return this.call('is_minimizable'); }
    isClosable() { return this.call('is_closable'); }
    isVisible() { return this.call('is_visible'); }
    isEnabled() { return this.call('is_enabled'); }
    isAlwaysOnTop() { return this.call('is_always_on_top'); }
    title() { return this.call('title'); }
    theme() { return this.call('theme'); }
    activityName() { return this.call('activity_name'); }
    sceneIdentifier() { return this.call('scene_identifier'); }
    center() { return this.call('center'); }
    requestUserAttention(requestType) { return this.call('request_user_attention', { value: requestType === null ? null : requestType }); }
    setResizable(resizable) { return this.call('set_resizable', { value: resizable }); }
    setEnabled(enabled) { return this.call('set_enabled', { value: enabled }); }
    setMaximizable(maximizable) { return this.call('set_maximizable', { value: maximizable }); }
    setMinimizable(minimizable) { return this.call('set_minimizable', { value: minimizable }); }
    setClosable(closable) { return this.call('set_closable', { value: closable }); }
    setTitle(title) { return this.call('set_title', { value: title }); }
    maximize() { return this.call('maximize'); }
    unmaximize() { return this.call('unmaximize'); }
    toggleMaximize() { return this.call('toggle_maximize'); }
    minimize() { return this.call('minimize'); }
    unminimize() { return this.call('unminimize'); }
    show() { return this.call('show'); }
    hide() { return this.call('hide'); }
    close() { return this.call('close'); }
    destroy() { return this.call('destroy'); }
    setDecorations(decorations) { return this.call('set_decorations', { value: decorations }); }
    setShadow(enable) { return this.call('set_shadow', { value: enable }); }
    setEffects(effects) { return this.call('set_effects', { value: effects }); }
    clearEffects() { return this.call('set_effects', { value: null }); }
    setAlwaysOnTop(alwaysOnTop) { return this.call('set_always_on_top', { value: alwaysOnTop }); }
    setAlwaysOnBottom(alwaysOnBottom) { return this.call('set_always_on_bottom', { value: alwaysOnBottom }); }
    setContentProtected(value) { return this.call('set_content_protected', { value }); }
    setSize(size) { return this.call('set_size', { value: size instanceof Size ? size : new Size(size) }); }
    setMinSize(size) { return this.call('set_min_size', { value: size ? (size instanceof Size ? size : new Size(size)) : null }); }
    setMaxSize(size) { return this.call('set_max_size', { value: size ? (size instanceof Size ? size : new Size(size)) : null }); }
    setSizeConstraints(constraints) { return this.call('set_size_constraints', { value: constraints }); }
    setPosition(position) { return this.call('set_position', { value: position instanceof Position ? position : new Position(position) }); }
    setFullscreen(fullscreen) { return this.call('set_fullscreen', { value: fullscreen }); }
    setSimpleFullscreen(fullscreen) { return this.call('set_simple_fullscreen', { value: fullscreen }); }
    setFocus() { return this.call('set_focus'); }
    setFocusable(focusable) { return this.call('set_focusable', { value: focusable }); }
    setIcon(icon) { return this.call('set_icon', { value: transformImage(icon) }); }
    setSkipTaskbar(skip) { return this.call('set_skip_taskbar', { value: skip }); }
    setCursorGrab(grab) { return this.call('set_cursor_grab', { value: grab }); }
    setCursorVisible(visible) { return this.call('set_cursor_visible', { value: visible }); }
    setCursorIcon(icon) { return this.call('set_cursor_icon', { value: icon }); }
    setBackgroundColor(color) { return this.call('set_background_color', { color }); }
    setCursorPosition(position) { return this.call('set_cursor_position', { value: position instanceof Position ? position : new Position(position) }); }
    setIgnoreCursorEvents(ignore) { return this.call('set_ignore_cursor_events', { value: ignore }); }
    startDragging() { return this.call('start_dragging'); }
    startResizeDragging(direction) { return this.call('start_resize_dragging', { value: direction }); }
    setBadgeCount(count) { return this.call('set_badge_count', { value: count }); }
    setBadgeLabel(label) { return this.call('set_badge_label', { value: label }); }
    setOverlayIcon(icon) { return this.call('set_overlay_icon', { value: icon ? transformImage(icon) : undefined }); }
    setProgressBar(state) { return this.call('set_progress_bar', { value: state }); }
    setVisibleOnAllWorkspaces(visible) { return this.call('set_visible_on_all_workspaces', { value: visible }); }
    setTitleBarStyle(style) { return this.call('set_title_bar_style', { value: style }); }
    setTheme(theme) { return this.call('set_theme', { value: theme }); }
    onResized(handler) {
      return this.listen(BridgeEvent.WINDOW_RESIZED, (e) => handler({ ...e, payload: new PhysicalSize(e.payload) }));
    }
    onMoved(handler) {
      return this.listen(BridgeEvent.WINDOW_MOVED, (e) => handler({ ...e, payload: new PhysicalPosition(e.payload) }));
    }
    onCloseRequested(handler) {
      return this.listen(BridgeEvent.WINDOW_CLOSE_REQUESTED, (e) => {
        let prevented = false;
        handler({ ...e, preventDefault: () => { prevented = true; }, isPreventDefault: () => prevented });
      });
    }
    async onFocusChanged(handler) {
      const offs = await Promise.all([
        this.listen(BridgeEvent.WINDOW_FOCUS, (e) => handler({ ...e, payload: true })),
        this.listen(BridgeEvent.WINDOW_BLUR, (e) => handler({ ...e, payload: false })),
      ]);
      return () => offs.forEach((off) => off());
    }
    onScaleChanged(handler) {
      return this.listen(BridgeEvent.WINDOW_SCALE_FACTOR_CHANGED, handler);
    }
    onThemeChanged(handler) {
      return this.listen(BridgeEvent.WINDOW_THEME_CHANGED, handler);
    }
  }

  function getCurrentWindow() {
    return new Window(internals().metadata.currentWindow.label, { skip: true });
  }
  async function getAllWindows() {
    return (await invoke('plugin:window|get_all_windows')).map((label) => new Window(label, { skip: true }));
  }
  async function currentMonitor() {
    return monitorFrom(await invoke('plugin:window|current_monitor'));
  }
  async function primaryMonitor() {
    return monitorFrom(await invoke('plugin:window|primary_monitor'));
  }
  async function monitorFromPoint(x, y) {
    return monitorFrom(await invoke('plugin:window|monitor_from_point', { x, y }));
  }
  async function availableMonitors() {
    return (await invoke('plugin:window|available_monitors')).map(monitorFrom);
  }
  async function cursorPosition() {
    return new PhysicalPosition(await invoke('plugin:window|cursor_position'));
  }

  const UserAttentionType = Object.freeze({ Critical: 1, Informational: 2 });
  const ProgressBarStatus = Object.freeze({ None: 'none', Normal: 'normal', Indeterminate: 'indeterminate', Paused: 'paused', Error: 'error' });

  const window_ = Object.freeze({
    LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize, ProgressBarStatus, UserAttentionType, Window,
    availableMonitors, currentMonitor, cursorPosition, getAllWindows, getCurrentWindow, monitorFromPoint, primaryMonitor,
  });

  // ---- webview ------------------------------------------------------------
  class Webview extends Listening {
    constructor(window, label, options = {}) {
      super();
      this.window = window;
      this.label = label;
      if (!options.skip) {
        invoke('plugin:webview|create_webview', { windowLabel: window.label, options: { ...options, label } })
          .then(() => this.emit('bridge://created'))
          .catch((e) => this.emit('bridge://error', e));
      }
    }
    static async getByLabel(label) {
      return (await getAllWebviews()).find((w) => w.label === label) || null;
    }
    static getCurrent() {
      return getCurrentWebview();
    }
    static getAll() {
      return getAllWebviews();
    }
    eventTarget() {
      return { kind: 'Webview', label: this.label };
    }
    call(cmd, args = {}) {
      return invoke(`plugin:webview|${cmd}`, { label: this.label, ...args });
    }
    async position() {
      return new PhysicalPosition(await this.call('webview_position'));
    }
    async size() {
      return new PhysicalSize(await this.call('webview_size'));
    }
    close() { return this.call('webview_close'); }
    show() { return this.call('webview_show'); }
    hide() { return this.call('webview_hide'); }
    setFocus() { return this.call('set_webview_focus'); }
    setSize(size) { return this.call('set_webview_size', { value: size instanceof Size ? size : new Size(size) }); }
    setPosition(position) { return this.call('set_webview_position', { value: position instanceof Position ? position : new Position(position) }); }
    setAutoResize(autoResize) { return this.call('set_webview_auto_resize', { value: autoResize }); }
    setZoom(scaleFactor) { return this.call('set_webview_zoom', { value: scaleFactor }); }
    setBackgroundColor(color) { return this.call('set_webview_background_color', { color }); }
    reparent(window) { return this.call('reparent', { window: typeof window === 'string' ? window : window.label }); }
    clearAllBrowsingData() { return this.call('clear_all_browsing_data'); }
    print() { return this.call('print'); }
    toggleDevtools() { return this.call('internal_toggle_devtools'); }
  }

  function getCurrentWebview() {
    const metadata = internals().metadata;
    return new Webview(getCurrentWindow(), metadata.currentWebview.label, { skip: true });
  }
  async function getAllWebviews() {
    const list = await invoke('plugin:webview|get_all_webviews');
    return list.map((w) => new Webview(new Window(w.windowLabel, { skip: true }), w.label, { skip: true }));
  }

  const webview = Object.freeze({ Webview, getAllWebviews, getCurrentWebview });

  // ---- webviewWindow ------------------------------------------------------
  class WebviewWindow extends Window {
    constructor(label, options = {}) {
      super(label, { ...options, skip: true });
      if (!options.skip) {
        invoke('plugin:webview|create_webview_window', { options: { ...options, parent: options.parent && options.parent.label, label } })
          .then(() => this.emit('bridge://created'))
          .catch((e) => this.emit('bridge://error', e));
      }
    }
    static async getByLabel(label) {
      return (await getAllWebviewWindows()).find((w) => w.label === label) || null;
    }
    static getCurrent() {
      return getCurrentWebviewWindow();
    }
    static getAll() {
      return getAllWebviewWindows();
    }
    eventTarget() {
      return { kind: 'WebviewWindow', label: this.label };
    }
  }
  for (const name of ['position', 'size', 'setZoom', 'setBackgroundColor', 'clearAllBrowsingData', 'reparent', 'setAutoResize', 'toggleDevtools']) {
    WebviewWindow.prototype[name] = function (...args) {
      return Webview.prototype[name].apply(new Webview(this, this.label, { skip: true }), args);
    };
  }

  function getCurrentWebviewWindow() {
    return new WebviewWindow(internals().metadata.currentWebview.label, { skip: true });
  }
  async function getAllWebviewWindows() {
    const list = await invoke('plugin:webview|get_all_webviews');
    return list.filter((w) => w.label === w.windowLabel).map((w) => new WebviewWindow(w.label, { skip: true }));
  }

  const webviewWindow = Object.freeze({ WebviewWindow, getAllWebviewWindows, getCurrentWebviewWindow });

  // ---- mocks --------------------------------------------------------------
  let saved = null;
  function keepOriginals() {
    if (saved === null) {
      const i = internals();
      saved = { invoke: i.invoke, convertFileSrc: i.convertFileSrc, metadata: i.metadata };
    }
  }
  const mocks = Object.freeze({
    mockIPC(cb) {
      keepOriginals();
      internals().invoke = async (cmd, args, options) => cb(cmd, args, options);
    },
    mockWindows(current, ...additional) {
      keepOriginals();
      internals().metadata = { currentWindow: { label: current }, currentWebview: { windowLabel: current, label: current }, windows: [current, ...additional] };
    },
    mockConvertFileSrc(osName) {
      keepOriginals();
      internals().convertFileSrc = (filePath, protocol = 'asset') => {
        const p = encodeURIComponent(filePath);
        return osName === 'windows' || osName === 'android' ? `http://${protocol}.localhost/${p}` : `${protocol}://localhost/${p}`;
      };
    },
    clearMocks() {
      if (saved === null) return;
      Object.assign(internals(), saved);
      saved = null;
    },
  });

  return { app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow, window: window_ };
})();
window.__BRIDGE__ = __BRIDGE_IIFE__;
