// The program's files (put before the program's own JavaScript, after
// page.js): its data files, fetched from beside the page into its file
// system, and its own files, the file store of backend.cpp, kept in the
// browser's IndexedDB, with Web Locks across the tabs of the site.
'use strict';

(function () {
  const page = Module.stakblok;
  const S = page.state;
  const DataFiles = ['STAKBLOK.SHP', 'STAKBLOK.FNT', 'STAKBLOK.DSC'];

  // The data files are fetched while the program itself loads.
  const dataFetched = Promise.all(DataFiles.map(name =>
    fetch(name).then(response => (response.ok ? response.arrayBuffer() : null)).catch(() => null)));
  page.on('preRun', () => {
    // The page's folder: the data files lie beside the page, so they are
    // found in the current directory at once. The keys of the stored files
    // are their paths relative to it (store_key.h): it must not move.
    FS.mkdir('/stakblok');
    FS.chdir('/stakblok');
    addRunDependency('stakblok-data');
    dataFetched.then(buffers => {
      buffers.forEach((buffer, i) => { if (buffer) FS.writeFile(DataFiles[i], new Uint8Array(buffer)); });
      removeRunDependency('stakblok-data');
    });
  });

  let storageNoted = false;
  function noteStorage(reason) {
    if (storageNoted) return;
    storageNoted = true;
    const why = reason && reason.message ? reason.message : String(reason || 'refused');
    page.showNotice('This browser does not store the scores (' + why + '): the game plays on, ' +
                    'but its tables last only until the page is closed.');
  }

  // The program's files; null when the browser refuses storage (said once
  // the page's scripts are all there).
  const database = new Promise(resolve => {
    let request;
    try {
      request = indexedDB.open('stakblok', 1);
    } catch (error) {
      resolve({ refused: error });
      return;
    }
    request.onupgradeneeded = () => request.result.createObjectStore('files');
    request.onsuccess = () => resolve({ db: request.result });
    request.onerror = () => resolve({ refused: request.error });
    request.onblocked = () => resolve({ refused: 'another tab holds an older version open' });
  }).then(({ db, refused }) => {
    if (db) return db;
    noteStorage(refused);
    return null;
  });
  page.settle('store', database);

  // --- The program's files (the FileStore of backend.cpp) ----------------
  // Each file is kept under its key, its path relative to the game's folder
  // (store_key.h), its bytes an ArrayBuffer: in IndexedDB for the site, so
  // that a tab reads what any tab wrote, and in `memory`, the files this tab
  // has read or written. Should the browser refuse storage, or a store fail,
  // memory is all there is from then on: the tab keeps its files for the
  // rest of its life. A folder is one that holds files; one this tab made
  // is marked in memory alone, as an empty folder keeps nothing.
  const memory = new Map();
  const FolderMark = 'folder';
  // The answers of the store to the program (backend.cpp).
  const Store = { done: 0, missing: 1, exists: 2, folder: 3, failed: 4 };

  const isRoot = key => key === '' || key === '/';
  // What the keys of a folder's files begin with.
  const within = key => (isRoot(key) ? key : key + '/');
  function folderOf(key) {
    const slash = key.lastIndexOf('/');
    return slash < 0 ? '' : slash === 0 ? '/' : key.slice(0, slash);
  }
  // The keys that begin with `prefix` (one of within's): '0' follows '/'.
  const keysFrom = prefix =>
    (prefix === '' ? undefined : IDBKeyRange.bound(prefix, prefix.slice(0, -1) + '0', false, true));

  function asked(request) {
    return new Promise((done, fail) => {
      request.onsuccess = () => done(request.result);
      request.onerror = () => fail(request.error);
    });
  }

  // The files as one transaction of IndexedDB sees them; what it changes
  // goes into `changed`, for memory once the transaction has completed.
  function storedFiles(files, changed) {
    return {
      async get(key) {
        const value = await asked(files.get(key));
        // Another tab may have written it, or removed it.
        if (value instanceof ArrayBuffer) memory.set(key, value);
        else if (memory.get(key) instanceof ArrayBuffer) memory.delete(key);
        return value;
      },
      put(key, bytes) {
        changed.push([key, bytes]);
        return asked(files.put(bytes, key));
      },
      remove(key) {
        changed.push([key, null]);
        return asked(files.delete(key));
      },
      keysUnder: prefix => asked(files.getAllKeys(keysFrom(prefix))),
      anyUnder: async prefix => (await asked(files.getKey(keysFrom(prefix)))) !== undefined,
    };
  }
  const memoryFiles = {
    get: key => memory.get(key),
    put(key, bytes) { memory.set(key, bytes); },
    remove(key) { memory.delete(key); },
    keysUnder: prefix =>
      [...memory.keys()].filter(key => key.startsWith(prefix) && memory.get(key) instanceof ArrayBuffer),
    anyUnder: prefix => [...memory.keys()].some(key => key.startsWith(prefix)),
  };

  // What the program asks of the store, on either of them.
  async function isFolderIn(files, key) {
    return isRoot(key) || memory.get(key) === FolderMark || files.anyUnder(within(key));
  }
  const isFileThere = async (files, key) => (await files.get(key)) instanceof ArrayBuffer;
  const fileOperations = {
    async read(files, key) {
      const value = await files.get(key);
      return value instanceof ArrayBuffer ? value : null;
    },
    async write(files, key, bytes, replace) {
      if (await isFileThere(files, key)) {
        if (!replace) return Store.exists;
      } else if (await isFolderIn(files, key)) {
        return Store.folder;
      } else if (!(await isFolderIn(files, folderOf(key)))) {
        return Store.missing;
      }
      await files.put(key, bytes);
      return Store.done;
    },
    async mayWrite(files, key) {
      if (await isFileThere(files, key)) return Store.done;
      if (await isFolderIn(files, key)) return Store.folder;
      return (await isFolderIn(files, folderOf(key))) ? Store.done : Store.missing;
    },
    async list(files, key) {
      if (!(await isFolderIn(files, key))) return null;
      const prefix = within(key);
      return (await files.keysUnder(prefix)).map(name => name.slice(prefix.length))
                                             .filter(name => name !== '' && !name.includes('/'));
    },
    async remove(files, key) {
      if (!(await isFileThere(files, key))) return Store.missing;
      await files.remove(key);
      return Store.done;
    },
    async makeFolder(files, key) {
      if (await isFileThere(files, key)) return Store.exists;
      if (await isFolderIn(files, key)) return Store.folder;
      if (!(await isFolderIn(files, folderOf(key)))) return Store.missing;
      memory.set(key, FolderMark);
      return Store.done;
    },
  };

  // `operation` on the stored files in one transaction of IndexedDB (a
  // write stored durably before it is answered), or on this tab's memory
  // when the browser refuses storage or a store has failed. Its answer, and
  // what it changed in IndexedDB.
  async function onFiles(mode, operation) {
    const db = await database;
    if (db && !S.storageBroken) {
      let transaction = null;
      try {
        transaction = db.transaction('files', mode, { durability: mode === 'readwrite' ? 'strict' : 'default' });
        const completed = new Promise((done, fail) => {
          transaction.oncomplete = done;
          transaction.onabort = () => fail(transaction.error || new DOMException('a store was given up', 'AbortError'));
        });
        completed.catch(() => {});
        const changed = [];
        const answer = await operation(storedFiles(transaction.objectStore('files'), changed));
        await completed;
        changed.forEach(([key, bytes]) => (bytes ? memory.set(key, bytes) : memory.delete(key)));
        return { answer, changed };
      } catch (error) {
        try {
          if (transaction) transaction.abort();
        } catch {
          // Already ended.
        }
        S.storageBroken = true;
        noteStorage(error);
      }
    }
    return { answer: await operation(memoryFiles), changed: [] };
  }

  // The Web Lock of `name`, across the tabs of the site; its release, or
  // null where there is no lock.
  function takeLock(name, exclusive) {
    if (!navigator.locks) return Promise.resolve(null);
    return new Promise(acquired => {
      navigator.locks.request(name, { mode: exclusive ? 'exclusive' : 'shared' },
                              () => new Promise(done => acquired(done)))
        .catch(() => acquired(null));
    });
  }


  const held = new Map();  // the releases of the locks held, by handle
  let locks = 0;           // handles given so far

  Object.assign(page, {
    // For keep.js, which stores beside the program under the same locks.
    takeLock,
    // The file store's operations, by key (backend.cpp).
    async readFile(key, limit, bytesPointer, lengthPointer) {
      const bytes = (await onFiles('readonly', files => fileOperations.read(files, key))).answer;
      if (!bytes) return Store.missing;
      const length = Math.min(bytes.byteLength, limit + 1);
      const pointer = _malloc(Math.max(length, 1));
      if (!pointer) return Store.failed;
      HEAPU8.set(new Uint8Array(bytes, 0, length), pointer);
      HEAP32[bytesPointer >> 2] = pointer;
      HEAP32[lengthPointer >> 2] = length;
      return Store.done;
    },
    async writeFile(key, bytes, replace) {
      const written = await onFiles('readwrite', files => fileOperations.write(files, key, bytes.buffer, replace));
      const name = key.slice(page.ReplaysFolder.length);
      if (written.changed.length > 0 && key.startsWith(page.ReplaysFolder) && !name.includes('/'))
        console.info('StakBlok: recorded ' + name + ', watch it with ?replay=' + name);
      page.emit('fileWritten', key, written.answer);
      return written.answer;
    },
    async mayWriteFile(key) {
      return (await onFiles('readonly', files => fileOperations.mayWrite(files, key))).answer;
    },
    // The names, each followed by '/', which no name holds.
    async listFolder(key) {
      const names = (await onFiles('readonly', files => fileOperations.list(files, key))).answer;
      return names ? page.newCString(names.map(name => name + '/').join('')) : 0;
    },
    async removeFile(key) {
      return (await onFiles('readwrite', files => fileOperations.remove(files, key))).answer;
    },
    async makeFolder(key) {
      return (await onFiles('readonly', files => fileOperations.makeFolder(files, key))).answer;
    },
    async isFolder(key) {
      return (await onFiles('readonly', files => isFolderIn(files, key))).answer;
    },
    // Only a lock: what is written is stored already.
    async lock(key, exclusive) {
      const handle = ++locks;
      held.set(handle, await takeLock(key, exclusive));
      return handle;
    },
    unlock(handle) {
      const release = held.get(handle);
      held.delete(handle);
      if (release) release();
    },
  });
})();
