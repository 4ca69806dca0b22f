import { mount } from 'svelte';
import App from './App.svelte';
import { chooseLocale } from './lib/i18n';
import { chooseLanguage } from './lib/stores';
import './app.css';

chooseLanguage(chooseLocale(navigator.language));
const target = document.getElementById('app');
if (target) mount(App, { target });
